// Paths held in strings, program search, and the private temporary
// directories with their removal at exit.
#ifndef LIBSTD_STDPATH_H
#define LIBSTD_STDPATH_H

namespace libstd {

// Start-up step: adds the removal of the temporary directories to the exit
// functions.
void register_temporary_directory_cleanup();

}  // namespace libstd

#endif
