// The records of a session, by key: a sorted flat array that holds the
// records a scan or a reference cache makes in one batch, and a tree for the
// few made one at a time afterwards. A split keeps hundreds of thousands of
// records; in the array each costs its own size, where a tree node costs a
// heap block of its own with three links and a colour, spread over the heap.
//
// The interface is the part of std::map the sessions use, and iteration is in
// ascending key order over both parts. A record in the tree keeps its place
// for the table's life (until erased); the array moves only in AddKeys and
// EraseKeys, which the batch makers call before anyone holds a record.
//
// Not thread-safe; the session's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

#include "plugin/OVI_FileRefRecord.h"

namespace ORVEX {

// A key and its record, named as a map's element is, so that
// `for (auto& [key, record] : table)` and `it->second` read as with a map.
struct OVI_RecordSlot {
    uint32_t first = 0;
    FileRefRecord second;
};

class OVI_RecordTable {
    using Flat = std::vector<OVI_RecordSlot>;
    using Tree = std::map<uint32_t, OVI_RecordSlot>;

    // Walks both parts in key order (their keys never overlap).
    template <bool Const>
    class Iterator {
        using Table = std::conditional_t<Const, const OVI_RecordTable, OVI_RecordTable>;
        using FlatIt = std::conditional_t<Const, Flat::const_iterator, Flat::iterator>;
        using TreeIt = std::conditional_t<Const, Tree::const_iterator, Tree::iterator>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = OVI_RecordSlot;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const OVI_RecordSlot&, OVI_RecordSlot&>;
        using pointer = std::conditional_t<Const, const OVI_RecordSlot*, OVI_RecordSlot*>;

        Iterator() = default;
        Iterator(Table* table, FlatIt flat, TreeIt tree) : m_table(table), m_flat(flat), m_tree(tree) {}
        // An iterator converts to its const kind, as a map's does.
        template <bool Other, typename = std::enable_if_t<Const && !Other>>
        Iterator(const Iterator<Other>& other)  // NOLINT(google-explicit-constructor)
            : m_table(other.m_table), m_flat(other.m_flat), m_tree(other.m_tree) {}

        reference operator*() const { return bOnFlat() ? *m_flat : m_tree->second; }
        pointer operator->() const { return &**this; }
        Iterator& operator++() {
            if (bOnFlat())
                ++m_flat;
            else
                ++m_tree;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const {
            return m_flat == other.m_flat && m_tree == other.m_tree;
        }

    private:
        template <bool>
        friend class Iterator;
        bool bOnFlat() const {
            return m_flat != m_table->m_flat.end() &&
                   (m_tree == m_table->m_tree.end() || m_flat->first < m_tree->first);
        }

        Table* m_table = nullptr;
        FlatIt m_flat{};
        TreeIt m_tree{};
    };

public:
    using key_type = uint32_t;
    using mapped_type = FileRefRecord;
    using value_type = OVI_RecordSlot;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    size_t size() const { return m_flat.size() + m_tree.size(); }
    bool empty() const { return m_flat.empty() && m_tree.empty(); }
    void clear() {
        m_flat = Flat();
        m_tree.clear();
    }

    iterator begin() { return iterator(this, m_flat.begin(), m_tree.begin()); }
    iterator end() { return iterator(this, m_flat.end(), m_tree.end()); }
    const_iterator begin() const { return const_iterator(this, m_flat.begin(), m_tree.begin()); }
    const_iterator end() const { return const_iterator(this, m_flat.end(), m_tree.end()); }

    iterator find(uint32_t key) {
        const auto flat = FlatFind(key);
        if (flat != m_flat.end())
            return iterator(this, flat, m_tree.lower_bound(key));
        const auto tree = m_tree.find(key);
        return tree == m_tree.end() ? end() : iterator(this, FlatLowerBound(key), tree);
    }
    const_iterator find(uint32_t key) const { return const_cast<OVI_RecordTable*>(this)->find(key); }
    size_t count(uint32_t key) const { return pst_Find(key) != nullptr ? 1 : 0; }

    // The record of `key`, or null.
    FileRefRecord* pst_Find(uint32_t key) {
        const auto flat = FlatFind(key);
        if (flat != m_flat.end())
            return &flat->second;
        const auto tree = m_tree.find(key);
        return tree == m_tree.end() ? nullptr : &tree->second.second;
    }
    const FileRefRecord* pst_Find(uint32_t key) const {
        return const_cast<OVI_RecordTable*>(this)->pst_Find(key);
    }

    FileRefRecord& at(uint32_t key) {
        FileRefRecord* record = pst_Find(key);
        if (record == nullptr)
            throw std::out_of_range("OVI_RecordTable::at");
        return *record;
    }
    const FileRefRecord& at(uint32_t key) const { return const_cast<OVI_RecordTable*>(this)->at(key); }

    // The record of `key`, an empty one (all fields 0) made when absent.
    FileRefRecord& operator[](uint32_t key) {
        if (FileRefRecord* record = pst_Find(key))
            return *record;
        OVI_RecordSlot& slot = m_tree[key];
        slot.first = key;
        return slot.second;
    }

    // Stores `record` under `key`, replacing what was there.
    FileRefRecord& insert_or_assign(uint32_t key, FileRefRecord record) {
        FileRefRecord& stored = (*this)[key];
        stored = std::move(record);
        return stored;
    }

    // Gives every key of `keys` (ascending, no repeats) a record, in one
    // exact-size array that also takes the tree's records; when `slots` is
    // given, (*slots)[i] is then keys[i]'s slot. Returns the keys that had
    // none. Every record reference taken before is invalidated.
    std::vector<uint32_t> AddKeys(const std::vector<uint32_t>& keys, std::vector<OVI_RecordSlot*>* slots) {
        std::vector<uint32_t> made;
        for (uint32_t key : keys)
            if (pst_Find(key) == nullptr)
                made.push_back(key);
        Flat merged;
        merged.reserve(m_flat.size() + m_tree.size() + made.size());
        auto flat = m_flat.begin();
        auto tree = m_tree.begin();
        auto fresh = made.begin();
        for (;;) {
            const uint32_t flatKey = flat != m_flat.end() ? flat->first : UINT32_MAX;
            const uint32_t treeKey = tree != m_tree.end() ? tree->first : UINT32_MAX;
            const uint32_t freshKey = fresh != made.end() ? *fresh : UINT32_MAX;
            const bool flatLeft = flat != m_flat.end();
            const bool treeLeft = tree != m_tree.end();
            const bool freshLeft = fresh != made.end();
            if (!flatLeft && !treeLeft && !freshLeft)
                break;
            // Keys are unique across the three: the smallest present one goes next.
            if (flatLeft && (!treeLeft || flatKey < treeKey) && (!freshLeft || flatKey < freshKey)) {
                merged.push_back(std::move(*flat++));
            } else if (treeLeft && (!freshLeft || treeKey < freshKey)) {
                merged.push_back(std::move(tree->second));
                ++tree;
            } else {
                merged.push_back(OVI_RecordSlot{freshKey, FileRefRecord{}});
                ++fresh;
            }
        }
        m_flat = std::move(merged);
        m_tree.clear();
        if (slots != nullptr) {
            slots->resize(keys.size());
            auto at = m_flat.begin();
            for (size_t i = 0; i < keys.size(); ++i) {
                at = std::lower_bound(
                    at, m_flat.end(), keys[i],
                    [](const OVI_RecordSlot& slot, uint32_t key) { return slot.first < key; });
                (*slots)[i] = &*at;
            }
        }
        return made;
    }

    // Removes the records of `keys` (ascending). Every record reference taken
    // before is invalidated.
    void EraseKeys(const std::vector<uint32_t>& keys) {
        if (keys.empty())
            return;
        auto gone = keys.begin();
        size_t kept = 0;
        for (size_t i = 0; i < m_flat.size(); ++i) {
            while (gone != keys.end() && *gone < m_flat[i].first)
                ++gone;
            if (gone != keys.end() && *gone == m_flat[i].first)
                continue;
            if (kept != i)
                m_flat[kept] = std::move(m_flat[i]);
            ++kept;
        }
        m_flat.erase(m_flat.begin() + static_cast<std::ptrdiff_t>(kept), m_flat.end());
        for (uint32_t key : keys)
            m_tree.erase(key);
    }

    // The array part, ascending: the lookups of every key of a closure search
    // it directly.
    OVI_RecordSlot* pst_FlatData() { return m_flat.data(); }
    size_t FlatSize() const { return m_flat.size(); }

private:
    Flat::iterator FlatLowerBound(uint32_t key) {
        return std::lower_bound(m_flat.begin(), m_flat.end(), key,
                                [](const OVI_RecordSlot& slot, uint32_t k) { return slot.first < k; });
    }
    Flat::iterator FlatFind(uint32_t key) {
        const auto at = FlatLowerBound(key);
        return at != m_flat.end() && at->first == key ? at : m_flat.end();
    }

    Flat m_flat;
    Tree m_tree;
};

}  // namespace ORVEX
