// Private temporary directories and their removal at exit.
#ifndef LIBSTD_TMPDIR_H
#define LIBSTD_TMPDIR_H

namespace libstd {

// Adds the removal of the temporary directories to the exit functions.
void register_temporary_directory_cleanup();

}  // namespace libstd

#endif
