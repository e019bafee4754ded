// A set of file keys for one question asked millions of times: is this key
// there?
//
// The scan asks it of every reference of every file. The bigfile's own key
// index answers it through lines of 44 bytes and a read of the 96-byte file
// entry behind each candidate: two cache misses a question. Here the keys sit
// in one flat array, open addressing with linear probing, at most half full,
// so a question costs one miss and most often one compare.
//
// Built once, then only read. Key 0 marks an empty slot and is held by a flag
// of its own. The hash is seeded per set, so that keys chosen to collide (a
// hostile bigfile) cannot turn the build into a quadratic walk.
//
// Not thread-safe to build; reads may run on several threads at once.
#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BIGfile/BIG_HashTable.h"

namespace ORVEX {

class OVI_KeyHashSet {
public:
    OVI_KeyHashSet() = default;

    // Empties the set and sizes it for up to `count` keys.
    void Reset(size_t count) {
        m_hasZero = false;
        m_size = 0;
        const size_t slots = std::bit_ceil(count < 8 ? size_t{16} : count * 2);
        m_slots.assign(slots, 0);
        m_shift = static_cast<uint32_t>(32 - std::countr_zero(slots));
        // The clock and where the array lies: nothing a bigfile's author can
        // foresee, and no source that may throw as a random device can.
        const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_slots.data()));
        m_seed = static_cast<uint32_t>((now ^ (now >> 32) ^ at ^ (at >> 32)) * 0x9E3779B9u);
    }

    // Adds `key`; beyond the count given to Reset the set refuses (false).
    bool Insert(uint32_t key) {
        if (key == 0) {
            if (!m_hasZero)
                ++m_size;
            m_hasZero = true;
            return true;
        }
        if (m_slots.empty() || (m_size + 1) * 2 > m_slots.size())
            return false;
        const size_t mask = m_slots.size() - 1;
        for (size_t at = Home(key);; at = (at + 1) & mask) {
            if (m_slots[at] == key)
                return true;
            if (m_slots[at] == 0) {
                m_slots[at] = key;
                ++m_size;
                return true;
            }
        }
    }

    bool Contains(uint32_t key) const {
        if (key == 0)
            return m_hasZero;
        if (m_slots.empty())
            return false;
        const size_t mask = m_slots.size() - 1;
        for (size_t at = Home(key);; at = (at + 1) & mask) {
            if (m_slots[at] == key)
                return true;
            if (m_slots[at] == 0)
                return false;
        }
    }

    size_t Size() const { return m_size; }
    // Whether Reset sized it: an unsized set holds nothing and is not to be asked.
    bool bIsSized() const { return !m_slots.empty(); }

    void Clear() {
        m_slots = {};
        m_size = 0;
        m_hasZero = false;
    }

private:
    // The key index's own mix: every input bit moves the top bits, which pick the slot.
    size_t Home(uint32_t key) const { return BIG_cl_HashTable::ul_Hash(key ^ m_seed) >> m_shift; }

    std::vector<uint32_t> m_slots;
    size_t m_size = 0;
    uint32_t m_shift = 32;
    uint32_t m_seed = 0;
    bool m_hasZero = false;
};

}  // namespace ORVEX
