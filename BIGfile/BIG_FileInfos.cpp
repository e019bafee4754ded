#include "BIGfile/BIG_FileInfos.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace BIG {

namespace {

KeyCountVector::const_iterator LowerBound(const KeyCountVector& pairs, uint32_t key) {
    return std::lower_bound(pairs.begin(), pairs.end(), key,
                            [](const KeyCount& pair, uint32_t k) { return pair.ul_Key < k; });
}

}  // namespace

KeyCountVector::KeyCountVector(std::initializer_list<KeyCount> pairs) : KeyCountVector() {
    reserve(pairs.size());
    for (const KeyCount& pair : pairs)
        push_back(pair);
}

KeyCountVector::KeyCountVector(const KeyCountVector& other) : KeyCountVector() {
    reserve(other.size());
    std::copy(other.begin(), other.end(), data());
    mul_Size = other.mul_Size;
}

KeyCountVector::KeyCountVector(KeyCountVector&& other) noexcept : KeyCountVector() {
    *this = std::move(other);
}

KeyCountVector& KeyCountVector::operator=(const KeyCountVector& other) {
    if (this != &other) {
        KeyCountVector copy(other);
        *this = std::move(copy);
    }
    return *this;
}

KeyCountVector& KeyCountVector::operator=(KeyCountVector&& other) noexcept {
    if (this == &other)
        return *this;
    Free();
    if (other.bIsInline())
        m_Inline = other.m_Inline;
    else
        mp_Heap = other.mp_Heap;
    mul_Size = other.mul_Size;
    mul_Capacity = other.mul_Capacity;
    other.m_Inline = KeyCount{};
    other.mul_Size = 0;
    other.mul_Capacity = 1;
    return *this;
}

void KeyCountVector::Free() {
    if (!bIsInline())
        delete[] mp_Heap;
    m_Inline = KeyCount{};
    mul_Size = 0;
    mul_Capacity = 1;
}

void KeyCountVector::Grow(uint32_t capacity) {
    KeyCount* block = new KeyCount[capacity];
    std::copy(begin(), end(), block);
    const uint32_t size = mul_Size;
    Free();
    mp_Heap = block;
    mul_Size = size;
    mul_Capacity = capacity;
}

void KeyCountVector::clear() {
    Free();
}

void KeyCountVector::reserve(size_t capacity) {
    if (capacity > UINT32_MAX)
        throw std::length_error("KeyCountVector::reserve");
    if (capacity > mul_Capacity)
        Grow(static_cast<uint32_t>(capacity));
}

void KeyCountVector::resize(size_t size) {
    reserve(size);
    std::fill(data() + std::min<size_t>(size, mul_Size), data() + size, KeyCount{});
    mul_Size = static_cast<uint32_t>(size);
}

void KeyCountVector::push_back(const KeyCount& pair) {
    insert(end(), pair);
}

KeyCountVector::iterator KeyCountVector::insert(const_iterator at, const KeyCount& pair) {
    const size_t offset = static_cast<size_t>(at - begin());
    if (mul_Size == mul_Capacity) {
        if (mul_Capacity > UINT32_MAX / 2)
            throw std::length_error("KeyCountVector::insert");
        Grow(mul_Capacity * 2);
    }
    KeyCount* first = data();
    std::copy_backward(first + offset, first + mul_Size, first + mul_Size + 1);
    first[offset] = pair;
    ++mul_Size;
    return first + offset;
}

KeyCountVector::iterator KeyCountVector::erase(const_iterator from, const_iterator to) {
    KeyCount* first = data();
    const size_t offset = static_cast<size_t>(from - first);
    const size_t count = static_cast<size_t>(to - from);
    std::copy(first + offset + count, first + mul_Size, first + offset);
    mul_Size -= static_cast<uint32_t>(count);
    return first + offset;
}

bool KeyCountVector::operator==(const KeyCountVector& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}

const KeyCount* pst_FindPair(const KeyCountVector& pairs, uint32_t key) {
    const auto it = LowerBound(pairs, key);
    return it != pairs.end() && it->ul_Key == key ? &*it : nullptr;
}

bool bContainsKey(const KeyCountVector& pairs, uint32_t key) {
    return pst_FindPair(pairs, key) != nullptr;
}

void AddPairCount(KeyCountVector& pairs, uint32_t key, uint32_t count) {
    if (count == 0)
        return;
    const auto at = pairs.begin() + (LowerBound(pairs, key) - pairs.cbegin());
    if (at != pairs.end() && at->ul_Key == key)
        at->ul_Count += count;
    else
        pairs.insert(at, KeyCount{key, count});
}

bool bRemovePairCount(KeyCountVector& pairs, uint32_t key, uint32_t count) {
    const auto at = pairs.begin() + (LowerBound(pairs, key) - pairs.cbegin());
    if (at == pairs.end() || at->ul_Key != key)
        return count == 0;
    if (at->ul_Count > count) {
        at->ul_Count -= count;
        return true;
    }
    const bool exact = at->ul_Count == count;
    pairs.erase(at);
    return exact;
}

bool bIsWellFormed(const KeyCountVector& pairs) {
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].ul_Count == 0 || (i != 0 && pairs[i - 1].ul_Key >= pairs[i].ul_Key))
            return false;
    }
    return true;
}

}  // namespace BIG
