// The members of a JSON object in the order of the text, with an index by key, as the object
// type of json::Doc. Reading an object of n members costs O(n) and finding a key O(1) on
// average, with or without regard to letter case, so a body of many thousand keys is read in
// time proportional to its size whatever its keys are. The index has an entry per key without
// regard to letter case (a spelling), which leads to every member so spelt in turn and to the one
// written in small letters; keys with a capital letter are found as written in a table of their
// own. So keys that are all one word in different letter case cost no more than different words,
// and a body of small-letter keys, the usual kind, costs one lookup per key. Keys are hashed with
// SipHash under a key drawn once per process, so a body cannot be made of keys that all land on
// one chain.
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
// SipHash-1-3 of the text under the process's key.
uint64_t Hash(std::string_view s);
// The same with ASCII capitals read as small letters.
uint64_t FoldedHash(std::string_view s);
// Whether the text holds an ASCII capital (else its hash and its folded hash are the same).
bool HasCapital(std::string_view s);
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
    DropIndex();
  }

  // The positions of the members whose key equals key without regard to ASCII letter case, in
  // the order of the text.
  std::vector<size_t> Matches(std::string_view key) const {
    std::vector<size_t> out;
    if (spellings_.empty()) {
      for (size_t i = 0; i < this->size(); i++) {
        if (detail::FoldedEqual(KeyAt(i), key)) out.push_back(i);
      }
      return out;
    }
    // The entry names the last member so spelt; each member names the one before.
    const Spelling& sp = spellings_[SpellingSlot(key, detail::FoldedHash(key))];
    for (uint32_t p = sp.pos; p != 0; p = earlier_[p - 1]) out.push_back(p - 1);
    std::reverse(out.begin(), out.end());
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
  static constexpr size_t kFirstTable = 32;

  // A key without regard to letter case: all the members that spell it so.
  struct Spelling {
    uint32_t pos = 0;    // position + 1 of the last member so spelt; 0 marks an empty slot
    uint32_t hash = 0;   // low bits of the folded hash: the slot and a quick test
    uint32_t lower = 0;  // position + 1 of the member so spelt in small letters (0: none)
  };
  // A key with a capital letter, as written.
  struct Slot {
    uint32_t pos = 0;   // position + 1; 0 marks an empty slot
    uint32_t hash = 0;  // low bits of the key's hash
  };

  std::string_view KeyAt(size_t i) const { return (Container::begin() + static_cast<std::ptrdiff_t>(i))->first; }
  iterator IteratorAt(size_t at) {
    return at == kNone ? Container::end() : Container::begin() + static_cast<std::ptrdiff_t>(at);
  }

  // The slot of spellings_ that holds key's spelling, or the empty slot where it would go.
  size_t SpellingSlot(std::string_view key, uint64_t h) const {
    const size_t mask = spellings_.size() - 1;
    size_t i = h & mask;
    for (; spellings_[i].pos != 0; i = (i + 1) & mask) {
      if (spellings_[i].hash == static_cast<uint32_t>(h) && detail::FoldedEqual(KeyAt(spellings_[i].pos - 1), key)) {
        break;
      }
    }
    return i;
  }

  // A key in small letters is the small-letter member of its spelling; any other is found among
  // the keys with capitals.
  size_t Find(std::string_view key) const {
    if (spellings_.empty()) {
      for (size_t i = 0; i < this->size(); i++) {
        if (KeyAt(i) == key) return i;
      }
      return kNone;
    }
    if (!detail::HasCapital(key)) return FindLower(key, detail::FoldedHash(key));
    return FindCapital(key, detail::Hash(key));
  }
  size_t FindLower(std::string_view key, uint64_t folded) const {
    const uint32_t lower = spellings_[SpellingSlot(key, folded)].lower;
    return lower == 0 ? kNone : lower - 1;
  }
  size_t FindCapital(std::string_view key, uint64_t h) const {
    if (capitals_.empty()) return kNone;
    const size_t mask = capitals_.size() - 1;
    for (size_t i = h & mask; capitals_[i].pos != 0; i = (i + 1) & mask) {
      const size_t at = capitals_[i].pos - 1;
      if (capitals_[i].hash == static_cast<uint32_t>(h) && KeyAt(at) == key) return at;
    }
    return kNone;
  }

  template <class K>
  std::pair<iterator, bool> Emplace(K&& key, T&& t) {
    if (spellings_.empty()) {
      if (size_t at = Find(std::string_view(key)); at != kNone) return {IteratorAt(at), false};
      Container::emplace_back(std::forward<K>(key), std::forward<T>(t));
      Added();
      return {std::prev(this->end()), true};
    }
    // Each hash once: the lookup's are the new member's.
    const std::string_view k(key);
    const uint64_t folded = detail::FoldedHash(k);
    const bool capital = detail::HasCapital(k);
    const uint64_t exact = capital ? detail::Hash(k) : folded;
    if (size_t at = capital ? FindCapital(k, exact) : FindLower(k, folded); at != kNone) return {IteratorAt(at), false};
    Container::emplace_back(std::forward<K>(key), std::forward<T>(t));
    Enter(this->size() - 1, folded, capital, exact);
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

  // The last member was appended.
  void Added() {
    const size_t n = this->size();
    if (n <= kScanUpTo) return;
    if (spellings_.empty()) {
      Reindex();
      return;
    }
    const std::string_view key = KeyAt(n - 1);
    const uint64_t folded = detail::FoldedHash(key);
    const bool capital = detail::HasCapital(key);
    Enter(n - 1, folded, capital, capital ? detail::Hash(key) : folded);
  }

  // A table at most half full, twice as large, each entry moved to its slot by the bits of the
  // hash it keeps.
  template <class S>
  static void Grow(std::vector<S>& table) {
    std::vector<S> larger(table.empty() ? kFirstTable : 2 * table.size());
    for (const S& s : table) {
      if (s.pos != 0) larger[EmptySlot(larger, s.hash)] = s;
    }
    table.swap(larger);
  }
  template <class S>
  static size_t EmptySlot(const std::vector<S>& table, uint64_t h) {
    const size_t mask = table.size() - 1;
    size_t i = h & mask;
    while (table[i].pos != 0) i = (i + 1) & mask;
    return i;
  }

  // Enters the member at `at` (a key not yet present) with its hashes.
  void Enter(size_t at, uint64_t folded, bool capital, uint64_t exact) {
    const auto pos = static_cast<uint32_t>(at + 1);
    earlier_.push_back(0);
    size_t i = SpellingSlot(KeyAt(at), folded);
    if (spellings_[i].pos == 0) {
      if (2 * (groups_ + 1) > spellings_.size()) {
        Grow(spellings_);
        i = EmptySlot(spellings_, folded);
      }
      groups_++;
      spellings_[i] = Spelling{pos, static_cast<uint32_t>(folded), 0};
    } else {
      earlier_[at] = spellings_[i].pos;
      spellings_[i].pos = pos;
    }
    if (!capital) {
      spellings_[i].lower = pos;
      return;
    }
    if (2 * (capital_keys_ + 1) > capitals_.size()) Grow(capitals_);
    capital_keys_++;
    capitals_[EmptySlot(capitals_, exact)] = Slot{pos, static_cast<uint32_t>(exact)};
  }

  // Builds the index anew, or drops it for a small object.
  void Reindex() {
    DropIndex();
    const size_t n = this->size();
    if (n <= kScanUpTo) return;
    size_t cap = kFirstTable;
    while (cap < 2 * n) cap *= 2;
    spellings_.assign(cap, Spelling{});
    earlier_.reserve(n);
    for (size_t i = 0; i < n; i++) {
      const std::string_view key = KeyAt(i);
      const uint64_t folded = detail::FoldedHash(key);
      const bool capital = detail::HasCapital(key);
      Enter(i, folded, capital, capital ? detail::Hash(key) : folded);
    }
  }

  void DropIndex() noexcept {
    spellings_ = {};
    capitals_ = {};
    earlier_ = {};
    groups_ = 0;
    capital_keys_ = 0;
  }

  std::vector<Spelling> spellings_;  // by the key without regard to case; empty: no index
  std::vector<Slot> capitals_;       // the keys that hold a capital, by the key as written
  std::vector<uint32_t> earlier_;    // per member: position + 1 of the one before it so spelt (0: none)
  size_t groups_ = 0;                // used slots of spellings_
  size_t capital_keys_ = 0;          // used slots of capitals_
};

}  // namespace kamvoral::json
