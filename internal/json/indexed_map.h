// The members of a JSON object in the order of the text, with an index by key, as the object
// type of json::Doc. Reading an object of n members costs O(n) and finding a key O(1) on
// average, with or without regard to letter case, so a body of many thousand keys is read in
// time proportional to its size. The index hashes keys with SipHash under a key drawn once per
// process, so a body cannot be made of keys that all land on one chain.
//
// It offers what nlohmann::basic_json asks of its object type, as nlohmann::ordered_map does (a
// vector of pairs in insertion order; a key given twice keeps its first place and takes the
// later value), and Matches, the case-blind lookup.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kamvoral::json {

namespace detail {
// SipHash-1-3 of the text with ASCII capitals read as small letters, under the process's key.
uint64_t FoldedHash(std::string_view s);
// ASCII letter case aside, the same text.
bool FoldedEqual(std::string_view a, std::string_view b);
}  // namespace detail

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct IndexedMap : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  IndexedMap() noexcept(noexcept(Container())) : Container{} {}
  explicit IndexedMap(const Allocator& alloc) : Container{alloc} {}
  template <class It>
  IndexedMap(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
    for (; first != last; ++first) insert(value_type(*first));
  }
  IndexedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container{alloc} {
    for (const value_type& v : init) insert(v);
  }

  std::pair<iterator, bool> emplace(const key_type& key, T&& t) { return Emplace(key, std::move(t)); }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
    return Emplace(std::forward<KeyType>(key), std::move(t));
  }

  T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  T& operator[](KeyType&& key) {
    return emplace(std::forward<KeyType>(key), T{}).first->second;
  }
  const T& operator[](const key_type& key) const { return at(key); }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  const T& operator[](KeyType&& key) const {
    return at(std::forward<KeyType>(key));
  }

  T& at(const key_type& key) { return At(key); }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  T& at(KeyType&& key) {
    return At(key);
  }
  const T& at(const key_type& key) const { return const_cast<IndexedMap*>(this)->At(key); }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  const T& at(KeyType&& key) const {
    return const_cast<IndexedMap*>(this)->At(key);
  }

  size_type erase(const key_type& key) { return EraseKey(key); }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  size_type erase(KeyType&& key) {
    return EraseKey(key);
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto affected = std::distance(first, last);
    const auto offset = std::distance(Container::begin(), first);
    // Keys are const: the members after the gap are built anew in place, as ordered_map does.
    for (auto it = first; std::next(it, affected) != Container::end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, affected))};
    }
    Container::resize(this->size() - static_cast<size_type>(affected));
    Reindex();
    return Container::begin() + offset;
  }

  size_type count(const key_type& key) const { return Find(key) == kNone ? 0 : 1; }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  size_type count(KeyType&& key) const {
    return Find(key) == kNone ? 0 : 1;
  }

  iterator find(const key_type& key) { return IteratorAt(Find(key)); }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  iterator find(KeyType&& key) {
    return IteratorAt(Find(key));
  }
  const_iterator find(const key_type& key) const {
    size_t at = Find(key);
    return at == kNone ? Container::end() : Container::begin() + static_cast<std::ptrdiff_t>(at);
  }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
  const_iterator find(KeyType&& key) const {
    size_t at = Find(key);
    return at == kNone ? Container::end() : Container::begin() + static_cast<std::ptrdiff_t>(at);
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) {
    if (size_t at = Find(value.first); at != kNone) return {IteratorAt(at), false};
    Container::push_back(value);
    Added();
    return {std::prev(this->end()), true};
  }
  template <class InputIt, class = std::enable_if_t<std::is_convertible_v<
                               typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) insert(*first);
  }

  void clear() noexcept {
    Container::clear();
    slots_.clear();
  }

  // The positions of the members whose key equals key without regard to ASCII letter case, in
  // the order of the text.
  std::vector<size_t> Matches(std::string_view key) const {
    std::vector<size_t> out;
    if (slots_.empty()) {
      for (size_t i = 0; i < this->size(); i++) {
        if (detail::FoldedEqual(KeyAt(i), key)) out.push_back(i);
      }
      return out;
    }
    const uint64_t h = detail::FoldedHash(key);
    for (size_t i = h & Mask(); slots_[i].pos != 0; i = (i + 1) & Mask()) {
      const size_t at = slots_[i].pos - 1;
      if (slots_[i].hash == static_cast<uint32_t>(h) && detail::FoldedEqual(KeyAt(at), key)) out.push_back(at);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // Vector operations that would bypass the index.
  using Container::assign;
  using Container::emplace_back;
  using Container::pop_back;
  using Container::push_back;
  using Container::resize;
  using Container::swap;

  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Up to this many members a scan is as quick as the index and costs no memory.
  static constexpr size_t kScanUpTo = 8;

  struct Slot {
    uint32_t pos = 0;   // position + 1; 0 marks an empty slot
    uint32_t hash = 0;  // low bits of the folded hash, to skip most comparisons
  };

  std::string_view KeyAt(size_t i) const { return (Container::begin() + static_cast<std::ptrdiff_t>(i))->first; }
  iterator IteratorAt(size_t at) {
    return at == kNone ? Container::end() : Container::begin() + static_cast<std::ptrdiff_t>(at);
  }
  size_t Mask() const { return slots_.size() - 1; }

  size_t Find(std::string_view key) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < this->size(); i++) {
        if (KeyAt(i) == key) return i;
      }
      return kNone;
    }
    const uint64_t h = detail::FoldedHash(key);
    for (size_t i = h & Mask(); slots_[i].pos != 0; i = (i + 1) & Mask()) {
      const size_t at = slots_[i].pos - 1;
      if (slots_[i].hash == static_cast<uint32_t>(h) && KeyAt(at) == key) return at;
    }
    return kNone;
  }

  template <class K>
  std::pair<iterator, bool> Emplace(K&& key, T&& t) {
    if (size_t at = Find(std::string_view(key)); at != kNone) return {IteratorAt(at), false};
    Container::emplace_back(std::forward<K>(key), std::forward<T>(t));
    Added();
    return {std::prev(this->end()), true};
  }

  T& At(std::string_view key) {
    size_t at = Find(key);
    if (at == kNone) throw std::out_of_range("key not found");
    return IteratorAt(at)->second;
  }

  size_type EraseKey(std::string_view key) {
    size_t at = Find(key);
    if (at == kNone) return 0;
    erase(IteratorAt(at));
    return 1;
  }

  void Place(size_t at) {
    const uint64_t h = detail::FoldedHash(KeyAt(at));
    size_t i = h & Mask();
    while (slots_[i].pos != 0) i = (i + 1) & Mask();
    slots_[i] = Slot{static_cast<uint32_t>(at + 1), static_cast<uint32_t>(h)};
  }

  // The last member was appended.
  void Added() {
    const size_t n = this->size();
    if (n <= kScanUpTo) return;
    if (slots_.empty() || 2 * n > slots_.size()) {
      Reindex();
      return;
    }
    Place(n - 1);
  }

  // Builds the index anew (at most half full), or drops it for a small object.
  void Reindex() {
    slots_.clear();
    const size_t n = this->size();
    if (n <= kScanUpTo) return;
    size_t cap = 16;
    while (cap < 4 * n) cap *= 2;
    slots_.assign(cap, Slot{});
    for (size_t i = 0; i < n; i++) Place(i);
  }

  std::vector<Slot> slots_;
};

}  // namespace kamvoral::json
