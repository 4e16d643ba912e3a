// Threads of the runtime library. The calling thread of the library start-up
// becomes the main thread.
#ifndef LIBSTD_STDTHREAD_H
#define LIBSTD_STDTHREAD_H

namespace libstd {

// Start-up step: makes the calling thread the main thread.
void init_threads();

}  // namespace libstd

#endif
