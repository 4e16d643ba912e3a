// Threads of the runtime library. The main-thread object comes with the
// thread objects; until then the start-up step has nothing to make.
#include "libstd/STDThread.h"

namespace libstd {

void init_threads() {}

}  // namespace libstd
