// Terms: immutable values whose sub-values are stored terms, hash-consed in
// one process-wide table, so that two stored terms are equal exactly when
// they are the same object. The table holds no reference: a stored term
// that nothing else reaches leaves it at the next collection.
#ifndef LIBVAL_VALTERMTABLE_H
#define LIBVAL_VALTERMTABLE_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "libval/VALAllocator.h"

namespace libval {

// Replaces the value *slot points to by the stored term equal to it. A
// value that is not a term is cloned and the clone's sub-values converted
// first; the value itself never changes. Null and stored terms stay. The
// value must not contain itself.
void to_term(VALAllocator **slot);

class VALTermTable {
public:
    // Fixed: the bucket array never grows, whatever the load.
    static constexpr std::uint32_t bucket_count = 65537;

    // The one table, made on first use and never destroyed.
    static VALTermTable &instance();

    // The stored term equal to term, or term itself, newly stored, when
    // there is none (the caller then flags it as stored).
    VALAllocator *insert_or_find(VALAllocator *term);
    // Flags the tuple of a stored term that is about to be destroyed.
    void mark_removed(VALAllocator *value);
    // Takes every flagged tuple out of its chain.
    void purge();
    // The table on the standard error stream.
    void dump() const;

    // Number of stored terms.
    std::int32_t size() const { return _size; }
    // Every tuple ever made, purged ones included: tuples are never reused.
    std::size_t tuple_count() const { return tuples.size(); }
    // The term of tuple index (null once purged).
    const VALAllocator *tuple_term(std::size_t index) const { return tuples[index].term; }
    // Tuple indices of the chain of a bucket, head first.
    std::vector<std::int32_t> chain(std::uint32_t bucket) const;

private:
    VALTermTable();

    // A tuple is split in two: the chain walk reads only its link, the term
    // is read on a hash match. The link keeps the term's hash, so that
    // chain walks need not recompute it.
    struct Link {
        std::int32_t next;
        std::uint32_t hash;
    };
    struct Tuple {
        VALAllocator *term;
        bool removed;
    };
    std::vector<Link> links;
    std::vector<Tuple> tuples;
    std::vector<std::int32_t> buckets;
    // Buckets whose chains hold a tuple flagged since the last purge.
    std::vector<std::uint32_t> flagged_buckets;
    std::int32_t _size = 0;
};

}  // namespace libval

#endif
