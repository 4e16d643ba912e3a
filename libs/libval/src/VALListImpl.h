// The member definitions of VALList: included by the library's own instance
// and by tests that make lists of other element classes.
#ifndef LIBVAL_VALLISTIMPL_H
#define LIBVAL_VALLISTIMPL_H

#include "libval/VALList.h"

#include "libval/VALStoredClass.h"
#include "libval/VALTermTable.h"
#include "valinternal.h"

namespace libval {

inline constexpr const char *list_source = "libval/VALList";

template <class E, class A>
VALList<E, A>::VALList() = default;

template <class E, class A>
VALList<E, A>::VALList(const VALList &other) : VALRepTemplate<A>(other), rep(other.rep) {}

// A stored term must stay unchanged, so appending to one is refused. When the list is already a
// term, the element is converted in place through its own slot before it is copied in, so a term
// list holds only terms. When the list is not a term, elements are kept as given.
template <class E, class A>
void VALList<E, A>::append(element_ref &element) {
    VAL_ASSERT_TEXT(val_allocator_source, !this->is_term_stored(), "!is_term_stored()");
    if (this->is_term()) to_term(&element.rep);
    rep.push_back(element);
}

template <class E, class A>
void VALList<E, A>::collect(VALCollector<A> &collector) {
    // Each element's slot is passed by address, so the collector can replace the pointer in place.
    // For example, a term conversion can swap an element for its stored term without rebuilding
    // the list.
    for (element_ref &element : rep) collector.visit(&element.rep);
}

template <class E, class A>
VALList<E, A> *VALList<E, A>::clone() const {
    return new VALList(*this);
}

template <class E, class A>
bool VALList<E, A>::term_equal(const A *other) const {
    VAL_ASSERT(list_source, other != 0);
    VAL_ASSERT_TEXT(list_source, this->is_term(), "Base::is_term()");
    VAL_ASSERT(list_source, other->is_term());
    // Elements are compared by address only. Two term lists match when they hold the very same
    // element objects in the same order, so {a,b} and {b,a} differ.
    auto *list = dynamic_cast<const VALList *>(other);
    if (!list || list->rep.size() != rep.size()) return false;
    for (std::size_t i = 0; i < rep.size(); ++i)
        if (rep[i].rep != list->rep[i].rep) return false;
    return true;
}

template <class E, class A>
typename A::hash_type VALList<E, A>::hash() const {
    // The element addresses are XORed together, so order does not count: {a,b} and {b,a} hash
    // alike. Two equal addresses cancel, so {a,a} hashes to 0, the same as {}.
    std::uint32_t h = 0;
    for (const element_ref &element : rep) {
        check_hashed_element(element.rep);
        h ^= address_bits(element.rep);
    }
    return h;
}

template <class E, class A>
int VALList<E, A>::compare_with(const A *other, bool deep) const {
    VAL_ASSERT(list_source, other != 0);
    auto *list = dynamic_cast<const VALList *>(other);
    // Length decides before contents, so a shorter list sorts first whatever it holds: {9} is less
    // than {1,2}. Lists of equal length are then ranked by their first pair of elements that
    // differ.
    if (!list) return this->compare_types(other);
    if (rep.size() != list->rep.size()) return rep.size() < list->rep.size() ? -1 : 1;
    for (std::size_t i = 0; i < rep.size(); ++i)
        if (int c = compare_elements(rep[i].rep, list->rep[i].rep, deep)) return c;
    return 0;
}

template <class E, class A>
int VALList<E, A>::compare(const A *other) const {
    // Shallow and deep comparison share one walk and differ only in the flag handed to
    // compare_elements for each pair.
    return compare_with(other, false);
}

template <class E, class A>
int VALList<E, A>::compare_deep(const A *other) const {
    return compare_with(other, true);
}

template <class E, class A>
VALStoredClassBase *VALList<E, A>::stored_class() const {
    return VALStoredClassTemplate<VALList>::descriptor();
}

template <class E, class A>
void VALList<E, A>::write(VALTextWriter &writer) const {
    // The list is written as braces around comma-separated elements with no spaces, so an empty
    // list gives "{}".
    writer.text += '{';
    for (std::size_t i = 0; i < rep.size(); ++i) {
        if (i) writer.text += ',';
        writer.write_value(rep[i].rep);
    }
    writer.text += '}';
}

template <class E, class A>
bool VALList<E, A>::from_text(VALTextSource &source) {
    VAL_ASSERT_TEXT(val_allocator_source, !this->is_term_stored(), "!is_term_stored()");
    if (*source.cursor != '{') value_error("List should start with a '{' character.");
    ++source.cursor;
    // Elements are only appended, so the list must start empty for the text to be the whole of it.
    VAL_ASSERT(list_source, rep.size() == 0);
    // A '}' right after '{' gives the empty list. No layout is skipped here, so "{ }" reaches
    // read_value with the cursor on the space.
    if (*source.cursor == '}') {
        ++source.cursor;
        return true;
    }
    for (;;) {
        A *element = nullptr;
        if (!source.read_value(&element)) value_error("Invalid list element.");
        // A null element passes. A non-null element of another class than E is refused.
        E *typed = dynamic_cast<E *>(element);
        if (element && !typed) value_error("Incompatible list element.");
        // Elements are stored as read, not converted to terms. Conversion is left to a later
        // collect.
        rep.push_back(element_ref(typed));
        // After each element either '}' ends the list or ',' must follow. "{a,}" therefore tries
        // to read '}' as an element.
        if (*source.cursor == '}') break;
        if (*source.cursor != ',') value_error("Invalid list item separator. Should use comma.");
        ++source.cursor;
    }
    // Steps past the closing '}' so the caller's cursor sits on whatever follows the list.
    ++source.cursor;
    return true;
}

template <class E, class A>
std::string VALList<E, A>::to_string() const {
    std::string text = "{";
    for (std::size_t i = 0; i < rep.size(); ++i) {
        if (i) text += ',';
        // This is built from element_string while write uses the writer's write_value, so the two
        // texts may differ per element.
        text += element_string(rep[i].rep);
    }
    return text + "}";
}

template <class E, class A>
void VALList<E, A>::print(std::ostream &out, bool sorted) const {
    out << '{';
    for (std::size_t i = 0; i < rep.size(); ++i) {
        if (i) out << ',';
        print_element(out, rep[i].rep, sorted);
    }
    out << '}';
}

}  // namespace libval

#endif
