// One node of the reference graph: a key, whether it names a file of the
// bigfile, how often the file names itself, which keys it refers to and which
// entries refer to it, each with a count.
//
// Both pair vectors are kept sorted by key with one pair per key and counts of
// at least 1; every helper below preserves that. The graph is symmetric: when
// A's references hold {B, n}, B's referenced-by holds {A, n}.
//
// Threads: plain data, guarded by the reference manager's main lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace BIG {

struct KeyCount {
    uint32_t ul_Key = 0;
    uint32_t ul_Count = 0;
    bool operator==(const KeyCount&) const = default;
};

// The pairs of one side of a node: the part of std::vector the graph uses, in
// 16 bytes where std::vector takes 24, and one pair held in place, with no
// heap block, since most lists hold one. A graph has two lists per file of the
// bigfile, hundreds of thousands of them.
class KeyCountVector {
public:
    using value_type = KeyCount;
    using size_type = size_t;
    using iterator = KeyCount*;
    using const_iterator = const KeyCount*;
    using reference = KeyCount&;
    using const_reference = const KeyCount&;

    KeyCountVector() noexcept : m_Inline{} {}
    KeyCountVector(std::initializer_list<KeyCount> pairs);
    KeyCountVector(const KeyCountVector& other);
    KeyCountVector(KeyCountVector&& other) noexcept;
    KeyCountVector& operator=(const KeyCountVector& other);
    KeyCountVector& operator=(KeyCountVector&& other) noexcept;
    ~KeyCountVector() { Free(); }

    KeyCount* data() { return bIsInline() ? &m_Inline : mp_Heap; }
    const KeyCount* data() const { return bIsInline() ? &m_Inline : mp_Heap; }
    iterator begin() { return data(); }
    iterator end() { return data() + mul_Size; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + mul_Size; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    size_t size() const { return mul_Size; }
    size_t capacity() const { return mul_Capacity; }
    bool empty() const { return mul_Size == 0; }
    KeyCount& operator[](size_t i) { return data()[i]; }
    const KeyCount& operator[](size_t i) const { return data()[i]; }

    // Gives back the heap block, as a vector's clear and shrink would.
    void clear();
    void reserve(size_t capacity);
    // New pairs are {0, 0}.
    void resize(size_t size);
    void push_back(const KeyCount& pair);
    iterator insert(const_iterator at, const KeyCount& pair);
    iterator erase(const_iterator at) { return erase(at, at + 1); }
    iterator erase(const_iterator first, const_iterator last);

    bool operator==(const KeyCountVector& other) const;

private:
    bool bIsInline() const { return mul_Capacity <= 1; }
    void Free();
    // Moves the pairs to a heap block of `capacity` (> 1) pairs.
    void Grow(uint32_t capacity);

    union {
        KeyCount* mp_Heap;
        KeyCount m_Inline;
    };
    uint32_t mul_Size = 0;
    uint32_t mul_Capacity = 1;
};

struct FileInfos {
    uint32_t ul_Key = 0;
    // Names a file of the bigfile whose type is not "mta".
    uint8_t uc_Present = 0;
    // How many times the file's own key occurs in its reference list.
    uint32_t ul_SelfRefs = 0;
    KeyCountVector References;
    KeyCountVector ReferencedBy;
};

// The pair of `key`, or null (bisection).
const KeyCount* pst_FindPair(const KeyCountVector& pairs, uint32_t key);
bool bContainsKey(const KeyCountVector& pairs, uint32_t key);
// Adds `count` to the pair of `key`, inserting it in order when missing.
void AddPairCount(KeyCountVector& pairs, uint32_t key, uint32_t count);
// Lowers the pair of `key` by `count` and drops it at 0. When the pair is
// missing or holds less, it is dropped and false is returned (the caller
// reports "Remove too many references").
bool bRemovePairCount(KeyCountVector& pairs, uint32_t key, uint32_t count);
// True when keys strictly increase and no count is 0.
bool bIsWellFormed(const KeyCountVector& pairs);

}  // namespace BIG
