// The process environment: the installation directory named by OKVPATH
// (looked up once; the process ends when it is unusable), the home
// directory, integer-valued variables, and setting a variable so that the
// text handed to the system stays valid for the life of the process.
#ifndef LIBSTD_ENVIRONMENT_H
#define LIBSTD_ENVIRONMENT_H

#include <string>

namespace libstd {

// The value of OKVPATH, cached by the first successful call. Prints a
// "fatal: " message and exits with status 1 when the variable is unset or
// names nothing that exists.
const char *installation_root();

// The value of HOME, or null when it is not set.
const char *home_directory();

// 0 for an unset variable, else the leading decimal integer of its value.
int getenv_int(const char *name);

const char *get_environment(const char *name);
// Sets the variable for this process and its future children.
void set_environment(const std::string &name, const std::string &value);

}  // namespace libstd

#endif
