// Private temporary directories. Their removal is registered as an exit
// function at start-up; the directories themselves are made on request.
#include "libstd/tmpdir.h"

namespace libstd {

void register_temporary_directory_cleanup() {}

}  // namespace libstd
