// Mapping values: a map from key values to values, both held through
// unregistered references. Keys set through insert are stored terms and the
// entries are ordered by the address of the key term, so a lookup is by
// identity of the key term, never by contents.
#ifndef LIBVAL_VALMAPPING_H
#define LIBVAL_VALMAPPING_H

#include <map>

#include "libval/VALAllocator.h"
#include "libval/VALRef.h"

namespace libval {

// Orders key references by address (null first); both keys must be terms
// (null counts as one).
struct VALKeyOrder {
    bool operator()(const VALAllocatorRef<VALAllocator> &ref1,
                    const VALAllocatorRef<VALAllocator> &ref2) const;
};

template <class K, class V, class A>
class VALMapping : public VALRepTemplate<A> {
public:
    using key_ref = VALCommonRef<K>;
    using value_ref = VALCommonRef<V>;
    using entries_type = std::map<key_ref, value_ref, VALKeyOrder>;

    VALMapping();
    // Shares the keys and values.
    VALMapping(const VALMapping &other);

    const entries_type &entries() const { return rep; }
    std::size_t size() const { return rep.size(); }

    // Sets the entry of key to value. The caller's key reference is turned
    // into the stored term first, and so is the value reference when the
    // mapping is a term; a key of equal contents replaces the value. A
    // stored mapping is immutable: inserting into it is an assertion report.
    void insert(key_ref &key, value_ref &value);

    // Keys, then values, in key order.
    void collect(VALCollector<A> &collector) override;
    VALMapping *clone() const override;
    // The same key and value pointers, pairwise in key order.
    bool term_equal(const A *other) const override;
    // XOR over the entries of key address XOR value address (32 bits).
    typename A::hash_type hash() const override;
    // Fewer entries first, then keys and values in key order.
    int compare(const A *other) const override;
    int compare_deep(const A *other) const override;
    VALStoredClassBase *stored_class() const override;
    // "{", key ":" value entries separated by ",", "}".
    void write(VALTextWriter &writer) const override;
    // Reads "{" key ":" value ... "}" through the source into an empty
    // mapping; keys are stored as read.
    bool from_text(VALTextSource &source) override;
    // "{" key ":" value ... "}" with the parts' to_string.
    std::string to_string() const override;
    // "{(" key ":" value ... ")}"; sorted orders the entries by the deep
    // comparison of their keys.
    void print(std::ostream &out, bool sorted) const override;

private:
    int compare_with(const A *other, bool deep) const;

    entries_type rep;
};

using VALValueMapping = VALMapping<VALAllocator, VALAllocator, VALAllocator>;
extern template class VALMapping<VALAllocator, VALAllocator, VALAllocator>;

}  // namespace libval

#endif
