// The member definitions of VALMapping: included by the library's own instance
// and by tests that make mappings of other element classes.
#ifndef LIBVAL_VALMAPPINGIMPL_H
#define LIBVAL_VALMAPPINGIMPL_H

#include "libval/VALMapping.h"

#include <vector>

#include "libval/VALStoredClass.h"
#include "libval/VALTermTable.h"
#include "valinternal.h"

namespace libval {

inline constexpr const char *mapping_source = "libval/VALMapping";

template <class K, class V, class A>
VALMapping<K, V, A>::VALMapping() = default;

template <class K, class V, class A>
VALMapping<K, V, A>::VALMapping(const VALMapping &other) : VALRepTemplate<A>(other), rep(other.rep) {}

// A key is always made a term because the map is ordered by key address. Only then do two equal
// keys become one object, so that assigning through rep[key] overwrites the entry and the later
// value wins. A value is converted only when the mapping is itself a term.
template <class K, class V, class A>
void VALMapping<K, V, A>::insert(key_ref &key, value_ref &value) {
    VAL_ASSERT_TEXT(val_allocator_source, !this->is_term_stored(), "!is_term_stored()");
    to_term(&key.rep);
    if (this->is_term()) to_term(&value.rep);
    rep[key] = value;
}

template <class K, class V, class A>
void VALMapping<K, V, A>::collect(VALCollector<A> &collector) {
    // A key is visited through a copy: the map is ordered by key address, so
    // a key that the collector replaces (the term conversion of keys that
    // from_text stored as read) moves to its new place after the walk.
    std::vector<std::pair<typename entries_type::iterator, A *>> moved;
    // Values are visited in place. Key replacements are only recorded here, because changing a key
    // inside the map would break its address order while the walk is still running.
    for (auto entry = rep.begin(); entry != rep.end(); ++entry) {
        A *key = entry->first.rep;
        collector.visit(&key);
        if (key != entry->first.rep) moved.emplace_back(entry, key);
        collector.visit(&entry->second.rep);
    }
    for (auto &[entry, key] : moved) {
        // The node is taken out, rekeyed and put back, so the entry lands at its new
        // address-ordered place and its value is carried along.
        auto node = rep.extract(entry);
        node.key().rep = key;
        auto placed = rep.insert(std::move(node));
        // Two keys that became one term: the later one's value stays, as
        // insert would leave it.
        if (!placed.inserted) placed.position->second = placed.node.mapped();
    }
}

template <class K, class V, class A>
VALMapping<K, V, A> *VALMapping<K, V, A>::clone() const {
    return new VALMapping(*this);
}

template <class K, class V, class A>
bool VALMapping<K, V, A>::term_equal(const A *other) const {
    VAL_ASSERT(mapping_source, other != 0);
    VAL_ASSERT_TEXT(mapping_source, this->is_term(), "Base::is_term()");
    VAL_ASSERT(mapping_source, other->is_term());
    auto *mapping = dynamic_cast<const VALMapping *>(other);
    if (!mapping || mapping->rep.size() != rep.size()) return false;
    // Both maps are ordered by key address, so walking them side by side pairs equal term keys.
    // Any difference in a key or a value pointer ends the match.
    for (auto i = rep.begin(), j = mapping->rep.begin(); i != rep.end(); ++i, ++j)
        if (i->first.rep != j->first.rep || i->second.rep != j->second.rep) return false;
    return true;
}

template <class K, class V, class A>
typename A::hash_type VALMapping<K, V, A>::hash() const {
    std::uint32_t h = 0;
    for (const auto &[key, value] : rep) {
        check_hashed_element(key.rep);
        check_hashed_element(value.rep);
        // Each entry adds the XOR of its key and value addresses, so entry order does not count.
        // An entry whose key and value are the same object adds 0.
        h ^= address_bits(key.rep) ^ address_bits(value.rep);
    }
    return h;
}

template <class K, class V, class A>
int VALMapping<K, V, A>::compare_with(const A *other, bool deep) const {
    VAL_ASSERT(mapping_source, other != 0);
    auto *other2 = dynamic_cast<const VALMapping *>(other);
    if (!other2) return this->compare_types(other);
    // Size decides first. Entries are then paired in each map's key order, which is address order,
    // and the keys and values are compared in that order.
    if (rep.size() != other2->rep.size()) return rep.size() < other2->rep.size() ? -1 : 1;
    auto j = other2->rep.begin();
    for (auto i = rep.begin(); i != rep.end(); ++i, ++j) {
        // The sizes are equal, so j cannot run out before i.
        VAL_ASSERT(mapping_source, j != other2->rep.end());
        if (int c = compare_elements(i->first.rep, j->first.rep, deep)) return c;
        if (int c = compare_elements(i->second.rep, j->second.rep, deep)) return c;
    }
    return 0;
}

template <class K, class V, class A>
int VALMapping<K, V, A>::compare(const A *other) const {
    return compare_with(other, false);
}

template <class K, class V, class A>
int VALMapping<K, V, A>::compare_deep(const A *other) const {
    return compare_with(other, true);
}

template <class K, class V, class A>
VALStoredClassBase *VALMapping<K, V, A>::stored_class() const {
    return VALStoredClassTemplate<VALMapping>::descriptor();
}

template <class K, class V, class A>
void VALMapping<K, V, A>::write(VALTextWriter &writer) const {
    writer.text += '{';
    bool first = true;
    for (const auto &[key, value] : rep) {
        if (!first) writer.text += ',';
        first = false;
        // The form is "{k:v,...}" with no spaces, in key-address order. This is the form from_text
        // reads, not the "{(" form that print writes.
        writer.write_value(key.rep);
        writer.text += ':';
        writer.write_value(value.rep);
    }
    writer.text += '}';
}

template <class K, class V, class A>
bool VALMapping<K, V, A>::from_text(VALTextSource &source) {
    VAL_ASSERT_TEXT(val_allocator_source, !this->is_term_stored(), "!is_term_stored()");
    if (*source.cursor != '{') value_error("A mapping should start with a '{' character.");
    ++source.cursor;
    // Entries are only added, so the mapping must start empty.
    VAL_ASSERT(mapping_source, rep.size() == 0);
    if (*source.cursor == '}') {
        ++source.cursor;
        return true;
    }
    for (;;) {
        A *key = nullptr;
        if (!source.read_value(&key)) value_error("Invalid mapping key element.");
        K *typed_key = dynamic_cast<K *>(key);
        // A null key or value passes. A non-null one of another class than K or V is refused.
        if (key && !typed_key) value_error("Incompatible mapping key element.");
        if (*source.cursor != ':') value_error("Invalid mapping separator. Should use a ':' here.");
        ++source.cursor;
        A *value = nullptr;
        if (!source.read_value(&value)) value_error("Invalid mapping value element.");
        V *typed_value = dynamic_cast<V *>(value);
        if (value && !typed_value) value_error("Incompatible mapping value element.");
        // Keys are stored as read, not made terms. Two keys with equal contents are distinct
        // objects here and stay separate until collect converts them and merges them.
        rep[key_ref(typed_key)] = value_ref(typed_value);
        // After each entry either '}' ends the mapping or ',' must follow.
        if (*source.cursor == '}') break;
        if (*source.cursor != ',') value_error("Invalid mapping separator. Should use a ',' here.");
        ++source.cursor;
    }
    ++source.cursor;
    return true;
}

template <class K, class V, class A>
std::string VALMapping<K, V, A>::to_string() const {
    std::string text = "{";
    bool first = true;
    for (const auto &[key, value] : rep) {
        if (!first) text += ',';
        first = false;
        text += element_string(key.rep) + ":" + element_string(value.rep);
    }
    return text + "}";
}

template <class K, class V, class A>
void VALMapping<K, V, A>::print(std::ostream &out, bool sorted) const {
    auto print_entry = [&](bool first, const A *key, const A *value) {
        if (!first) out << ',';
        print_element(out, key, sorted);
        out << ':';
        print_element(out, value, sorted);
    };
    // The entries are wrapped in "{(" and ")}", the enclosure that read.cpp's mapping reader
    // expects.
    out << "{(";
    bool first = true;
    // Unsorted output follows key-address order, which can change from run to run.
    if (!sorted) {
        for (const auto &[key, value] : rep) {
            print_entry(first, key.rep, value.rep);
            first = false;
        }
    } else {
        // Ordered by the keys' contents; of keys that compare equal the
        // first in key order stays.
        auto deep_less = [](const A *p, const A *q) { return compare_elements(p, q, true) < 0; };
        std::map<const A *, const A *, decltype(deep_less)> by_contents(deep_less);
        // emplace keeps the first of equal keys. Because the walk runs in address order, the key
        // with the lowest address is the one that keeps its value.
        for (const auto &[key, value] : rep) by_contents.emplace(key.rep, value.rep);
        for (const auto &[key, value] : by_contents) {
            print_entry(first, key, value);
            first = false;
        }
    }
    out << ")}";
}

}  // namespace libval

#endif
