// The term table and the conversion of values to terms: one chain of
// tuples per hash bucket, tuples never reused, flagged and purged by the
// collector before it destroys the terms they hold.
#include "libval/VALTermTable.h"

#include <algorithm>
#include <iostream>

#include "valinternal.h"

namespace libval {

namespace {

const char *const table_source = "libval/VALTermTable";

std::uint32_t term_hash(const VALAllocator *term) {
    return static_cast<std::uint32_t>(term->hash());
}

}  // namespace

// -1 marks an empty chain in every bucket and ends each chain.
VALTermTable::VALTermTable() : buckets(bucket_count, -1) {}

VALTermTable &VALTermTable::instance() {
    static VALTermTable *table = new VALTermTable;
    return *table;
}

// The hash picks the bucket. Stored hashes are compared first, so term_equal runs only on a hash
// match. An equal term already held is returned; otherwise the new term is linked in at the head
// of its chain and returned itself.
VALAllocator *VALTermTable::insert_or_find(VALAllocator *term) {
    VAL_ASSERT(table_source, term != 0);
    std::uint32_t h = term_hash(term);
    std::int32_t &head = buckets[h % bucket_count];
    for (std::int32_t index = head; index != -1; index = links[index].next) {
        if (links[index].hash != h) continue;
        VAL_ASSERT(table_source, tuples[index].term != 0);
        if (term->term_equal(tuples[index].term)) return tuples[index].term;
    }
    // links and tuples grow together, so one index addresses both, and the new tuple's index is
    // size minus one.
    links.push_back({head, h});
    tuples.push_back({term, false});
    head = static_cast<std::int32_t>(tuples.size() - 1);
    ++_size;
    return term;
}

// The term is found by address, not by equality. Its bucket is recorded for purge and may be
// recorded more than once. The term must be in the table.
void VALTermTable::mark_removed(VALAllocator *value) {
    std::uint32_t h = term_hash(value);
    std::uint32_t bucket = h % bucket_count;
    for (std::int32_t index = buckets[bucket]; index != -1; index = links[index].next) {
        VAL_ASSERT(table_source, tuples[index].term != 0);
        if (tuples[index].term == value) {
            tuples[index].removed = true;
            flagged_buckets.push_back(bucket);
            return;
        }
    }
    VAL_UNREACHABLE(table_source);
}

// Only the chains that hold a flagged tuple need the walk: the others have
// nothing to take out.
void VALTermTable::purge() {
    // Sorting and removing duplicates makes purge walk each flagged chain once.
    std::sort(flagged_buckets.begin(), flagged_buckets.end());
    flagged_buckets.erase(std::unique(flagged_buckets.begin(), flagged_buckets.end()),
                          flagged_buckets.end());
    for (std::uint32_t bucket : flagged_buckets) {
        std::int32_t &head = buckets[bucket];
        std::int32_t kept = -1;
        for (std::int32_t index = head; index != -1;) {
            Tuple &tuple = tuples[index];
            std::int32_t next = links[index].next;
            if (tuple.removed) {
                (kept == -1 ? head : links[kept].next) = next;
                // The slot keeps its place in the vectors with a null term, which dump skips.
                tuple.term = nullptr;
                tuple.removed = false;
                VAL_ASSERT(table_source, _size > 0);
                --_size;
            } else {
                kept = index;
            }
            index = next;
        }
    }
    flagged_buckets.clear();
}

void VALTermTable::dump() const {
    std::cerr << "debug: TERM TABLE (" << _size << " terms):" << std::endl;
    for (std::int32_t head : buckets)
        for (std::int32_t index = head; index != -1; index = links[index].next)
            if (tuples[index].term)
                std::cerr << "debug: term: " << tuples[index].term->to_string() << std::endl;
}

std::vector<std::int32_t> VALTermTable::chain(std::uint32_t bucket) const {
    std::vector<std::int32_t> indices;
    // Indices come newest first, because insert_or_find links at the head.
    for (std::int32_t index = buckets[bucket]; index != -1; index = links[index].next)
        indices.push_back(index);
    return indices;
}

void to_term(VALAllocator **slot) {
    VALAllocator *value = *slot;
    // A null value or one already stored is left in the slot as it is.
    if (!value || value->is_term_stored()) return;
    value->invariant();
    VAL_ASSERT_TEXT(val_allocator_source, !value->is_term_stored(), "!is_term_stored()");

    VALAllocator *term = value;
    // A non-term is cloned and its members are converted, so the value given is left unchanged.
    // Only the clone becomes a term.
    if (!value->is_term()) {
        term = value->clone();
        VALConversionToTermCollector<VALAllocator> converter;
        term->collect(converter);
        VALValueAccess::set_term(*term);
    }
    VALAllocator *stored = VALTermTable::instance().insert_or_find(term);
    // The term just added becomes stored. Otherwise an equal stored term was found and the slot
    // takes that one, so two equal lists {1} both end up pointing at one object.
    if (stored == term) {
        VALValueAccess::set_term_stored(*term);
    } else {
        VAL_ASSERT_TEXT(val_allocator_source, stored->is_term(), "new_allocator2->_is_term");
        VAL_ASSERT_TEXT(val_allocator_source, stored->is_term_stored(),
                        "new_allocator2->_is_term_stored");
    }
    *slot = stored;
}

}  // namespace libval
