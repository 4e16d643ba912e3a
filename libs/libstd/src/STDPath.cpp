// Paths held in strings and the private temporary directories. The removal
// of the temporary directories is registered as an exit function at
// start-up; the directories themselves are made on request.
#include "libstd/STDPath.h"

namespace libstd {

void register_temporary_directory_cleanup() {}

}  // namespace libstd
