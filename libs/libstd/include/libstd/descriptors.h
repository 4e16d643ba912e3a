// The standard descriptors of a program: made sure to be open before it
// opens anything else, so that no file it opens later becomes its standard
// input, output or error.
#ifndef LIBSTD_DESCRIPTORS_H
#define LIBSTD_DESCRIPTORS_H

namespace libstd {

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null: 0
// for reading, 1 and 2 for writing, all inherited by child programs. Call
// it first in main, before anything opens a file. Returns the descriptors
// it opened as a bit mask (bit n for descriptor n). When /dev/null cannot
// be opened the process ends at once with status 1, after the line
// "program: cannot open /dev/null: " and the system's error text on
// standard error when that is open.
unsigned ensure_standard_descriptors(const char *program);

}  // namespace libstd

#endif
