// List values: an ordered sequence of element values held through
// unregistered references. The elements are values of their own, kept
// alive by the collector because the list reports them. A list that is a
// term holds only stored terms.
#ifndef LIBVAL_VALLIST_H
#define LIBVAL_VALLIST_H

#include <vector>

#include "libval/VALAllocator.h"
#include "libval/VALRef.h"

namespace libval {

template <class E, class A>
class VALList : public VALRepTemplate<A> {
public:
    using element_ref = VALCommonRef<E>;

    VALList();
    // Shares the element values.
    VALList(const VALList &other);

    const std::vector<element_ref> &elements() const { return rep; }
    std::size_t size() const { return rep.size(); }

    // Adds element at the end. In a list that is a term the caller's
    // reference is first turned into the stored term. A stored list is
    // immutable: appending to it is an assertion report.
    void append(element_ref &element);

    void collect(VALCollector<A> &collector) override;
    VALList *clone() const override;
    // Same length and the same element pointers.
    bool term_equal(const A *other) const override;
    // XOR of the element addresses (32 bits); every element a stored term.
    typename A::hash_type hash() const override;
    // A shorter list first, then element by element.
    int compare(const A *other) const override;
    int compare_deep(const A *other) const override;
    VALStoredClassBase *stored_class() const override;
    // "{", the elements separated by ",", "}".
    void write(VALTextWriter &writer) const override;
    // Reads "{" elements "}" through the source into an empty list.
    bool from_text(VALTextSource &source) override;
    // Null elements are "#NULL" in both forms.
    std::string to_string() const override;
    void print(std::ostream &out, bool sorted) const override;

private:
    int compare_with(const A *other, bool deep) const;

    std::vector<element_ref> rep;
};

using VALValueList = VALList<VALAllocator, VALAllocator>;
extern template class VALList<VALAllocator, VALAllocator>;

}  // namespace libval

#endif
