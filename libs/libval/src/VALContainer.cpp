// What the value classes share: the exception for bad text, and for lists
// and mappings the element comparison, the null element's text forms, the
// address bits their hashes combine and the key order.
#include "libstd/STDException.h"
#include "libval/VALMapping.h"
#include "valinternal.h"

namespace libval {

void value_error(const char *message) {
    throw libstd::STDException(message, libstd::severity_error);
}

int compare_elements(const VALAllocator *p, const VALAllocator *q, bool deep) {
    if (!p || !q) return !p && !q ? 0 : !p ? -1 : 1;
    if (deep) return p->compare_deep(q);
    if (p->is_term_stored() && q->is_term_stored()) return p < q ? -1 : p > q ? 1 : 0;
    return p->compare(q);
}

std::string element_string(const VALAllocator *element) {
    return element ? element->to_string() : "#NULL";
}

void print_element(std::ostream &out, const VALAllocator *element, bool sorted) {
    if (element)
        element->print(out, sorted);
    else
        out << "#NULL";
}

std::uint32_t address_bits(const VALAllocator *element) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(element));
}

void check_hashed_element(const VALAllocator *element) {
    if (element) VAL_ASSERT_TEXT("libval/VALRef", element->is_term_stored(), "is_term_stored()");
}

bool VALKeyOrder::operator()(const VALAllocatorRef<VALAllocator> &ref1,
                             const VALAllocatorRef<VALAllocator> &ref2) const {
    VAL_ASSERT_TEXT("libval/VALRef", !ref1.rep || ref1.rep->is_term(), "ref1.is_term()");
    VAL_ASSERT_TEXT("libval/VALRef", !ref2.rep || ref2.rep->is_term(), "ref2.is_term()");
    return reinterpret_cast<std::uintptr_t>(ref1.rep) < reinterpret_cast<std::uintptr_t>(ref2.rep);
}

}  // namespace libval
