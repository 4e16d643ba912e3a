// The indexes kept beside the table of cell keys: by project handle, cell
// name and view, so that the check-out and the cell removal find whether a
// cell is checked out, and by the key's address, so that a key is known
// live, each without a walk through the table.
#ifndef DESIGNDATA_DMCELLIDX_H
#define DESIGNDATA_DMCELLIDX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "designdata/dm.h"

// The hash of a key's project handle, cell name and view: FNV-1a over the
// handle's address, the name and the view, with a byte between the two
// texts so that ("ab", "c") and ("a", "bc") differ.
inline std::uint32_t _dmCellNamesHash(const DmProjectKey *project, const char *cell, const char *view) {
    std::uint32_t h = 2166136261u;
    const auto mix = [&h](unsigned char byte) { h = (h ^ byte) * 16777619u; };
    auto address = reinterpret_cast<std::uintptr_t>(project);
    for (std::size_t i = 0; i < sizeof address; ++i, address >>= 8) mix(static_cast<unsigned char>(address));
    for (const char *p = cell; *p; ++p) mix(static_cast<unsigned char>(*p));
    mix(0);
    for (const char *p = view; *p; ++p) mix(static_cast<unsigned char>(*p));
    return h;
}

// The hash of a key's address alone: the key is never read, so a released
// one can be asked about.
inline std::uint32_t _dmCellAddressHash(const DmCellKey *key) {
    const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<std::uint32_t>((a * 0x9E3779B97F4A7C15ull) >> 32);
}

// Cell keys by a hash the caller gives, in open addressing over Slots
// entries: a power of two above the most keys ever entered, so that an
// empty slot always ends a probe (with room to spare, probes stay short).
// A removed entry's slot is filled from the run of entries behind it, so
// no marker of a removed entry lengthens later probes. Each slot keeps its
// key's hash, and a key is looked at only when the hashes agree. The index
// holds the keys' addresses and never owns them.
template <std::size_t Slots>
class _DmCellIndex {
    static_assert(Slots >= 2 && (Slots & (Slots - 1)) == 0, "a power of two");

public:
    // The first key entered with hash h for which match(key) holds; null
    // when there is none.
    template <class Match>
    DmCellKey *find(std::uint32_t h, Match match) const {
        for (std::size_t i = h & mask; slots_[i].key; i = (i + 1) & mask)
            if (slots_[i].hash == h && match(slots_[i].key)) return slots_[i].key;
        return nullptr;
    }

    // Enters key with hash h. The caller keeps fewer than Slots keys entered.
    void add(DmCellKey *key, std::uint32_t h) {
        std::size_t i = h & mask;
        while (slots_[i].key) i = (i + 1) & mask;
        slots_[i] = {key, h};
    }

    // Takes out key, entered with hash h; a key not entered is passed over.
    void remove(const DmCellKey *key, std::uint32_t h) {
        std::size_t i = h & mask;
        while (slots_[i].key && slots_[i].key != key) i = (i + 1) & mask;
        if (!slots_[i].key) return;
        // Close the gap: an entry further on moves into it unless its probe
        // starts after the gap, and so never passes it.
        for (std::size_t j = (i + 1) & mask; slots_[j].key; j = (j + 1) & mask) {
            const std::size_t home = slots_[j].hash & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = {};
    }

private:
    static constexpr std::size_t mask = Slots - 1;
    struct Slot {
        DmCellKey *key;
        std::uint32_t hash;
    };
    Slot slots_[Slots]{};
};

#endif
