// Reports of broken invariants (they abort the process) and the dynamic
// assertions enabled per source file by the list file ":assert".
#ifndef LIBSTD_ASSERTIONS_H
#define LIBSTD_ASSERTIONS_H

namespace libstd {

[[noreturn]] void assertion_failed(const char *file, int line, const char *expression);
[[noreturn]] void out_of_memory(const char *file, int line);
[[noreturn]] void unreachable_code(const char *file, int line);

bool dynamic_assertion_enabled(const char *file);
void report_dynamic_assertions();

// The file name as the reports show it: its last two path components.
const char *shown_file_name(const char *file);

}  // namespace libstd

#define STD_ASSERT(expr) \
    ((expr) ? (void)0 : ::libstd::assertion_failed(__FILE__, __LINE__, #expr))
#define STD_OUT_OF_MEMORY() ::libstd::out_of_memory(__FILE__, __LINE__)
#define STD_UNREACHABLE() ::libstd::unreachable_code(__FILE__, __LINE__)
#define STD_DYNAMIC_ASSERT(expr) \
    ((!::libstd::dynamic_assertion_enabled(__FILE__) || (expr)) \
         ? (void)0 \
         : ::libstd::assertion_failed(__FILE__, __LINE__, #expr))

#endif
