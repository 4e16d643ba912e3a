// Per-thread output streams and verbosity. The main thread's streams are set
// up at start-up; the stream machinery itself comes with the thread objects.
#include "libstd/log.h"

namespace libstd {

void init_log() {}

}  // namespace libstd
