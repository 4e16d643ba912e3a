// Per-thread output streams and verbosity.
#ifndef LIBSTD_LOG_H
#define LIBSTD_LOG_H

namespace libstd {

// Start-up of the per-thread streams: gives the main thread its streams.
void init_log();

}  // namespace libstd

#endif
