// Private to the value library: its assertion macro, the access to the
// collector fields of a value, the all-values list and the reference list.
#ifndef LIBVAL_VALINTERNAL_H
#define LIBVAL_VALINTERNAL_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "libstd/STDIntrusiveList.h"
#include "libstd/assertions.h"
#include "libval/VALAllocator.h"

// Asserts expr with the report naming source (for instance
// "libval/VALAllocator") and the line of the check.
#define VAL_ASSERT(source, expr) \
    ((expr) ? (void)0 : ::libstd::assertion_failed(source, __LINE__, #expr))
// The same with the expression's text given apart, where the checked
// expression is written differently in the code.
#define VAL_ASSERT_TEXT(source, expr, text) \
    ((expr) ? (void)0 : ::libstd::assertion_failed(source, __LINE__, text))
#define VAL_UNREACHABLE(source) ::libstd::unreachable_code(source, __LINE__)

namespace libval {

inline constexpr const char *val_allocator_source = "libval/VALAllocator";

// The collector's and the term table's view of a value.
struct VALValueAccess {
    static bool &mark(VALAllocator &v) { return v.mark; }
    static VALAllocator *&next(VALAllocator &v) { return v.next; }
    static void set_term(VALAllocator &v) { v._is_term = true; }
    static void set_term_stored(VALAllocator &v) { v._is_term_stored = true; }
};

// The head of the all-values list (most recently made value first).
VALAllocator *&all_values();
// Number of values on the all-values list.
std::size_t value_count();
// The list of registered references, made on first use.
libstd::STDIntrusiveList &reference_list();


// Bad text given to a value class: STDException with severity 2.
[[noreturn]] void value_error(const char *message);

// Decodes the escape whose backslash lies just before *p (which is not the
// end of the text) and moves *p past it: backslash n and t, backslash 0 and
// any octal digits (their value modulo 256), and any other character for
// itself.
char decode_escape(const char **p);

// Element comparison of containers: null first; two stored terms by
// address unless deep; otherwise the elements' compare or compare_deep.
int compare_elements(const VALAllocator *p, const VALAllocator *q, bool deep);

// A container element's text forms: "#NULL" for a null element.
std::string element_string(const VALAllocator *element);
void print_element(std::ostream &out, const VALAllocator *element, bool sorted);

// The 32 bits of an element's address that container hashes combine.
std::uint32_t address_bits(const VALAllocator *element);

// The stored-term check of container hashes (libval/VALRef).
void check_hashed_element(const VALAllocator *element);

}  // namespace libval

#endif
