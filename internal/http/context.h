// Per-request values that middleware layers hand down to handlers (the active profile, the
// localizer, the AI state, ...). Keyed by type: each layer stores one value of its own type.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace kamvoral::http {

// Writes the values a context slot is made of into one text that differs whenever they differ
// (each value carries its length), so a response built from the context can be kept under it.
class KeyWriter {
 public:
  KeyWriter& Add(std::string_view s) {
    out_ += std::to_string(s.size());
    out_ += ':';
    out_ += s;
    return *this;
  }
  KeyWriter& Add(std::int64_t v) { return Add(std::string_view(std::to_string(v))); }
  KeyWriter& Add(bool v) { return Add(std::string_view(v ? "1" : "0")); }
  KeyWriter& Add(const std::optional<std::string>& v) {
    out_ += v ? '+' : '-';
    return v ? Add(std::string_view(*v)) : *this;
  }
  const std::string& Str() const { return out_; }

 private:
  std::string out_;
};

// A type whose context value can name itself in a key: a function CacheKey(const T&, KeyWriter&)
// found beside the type writes every field that can change what a response shows.
template <class T>
concept Keyed = requires(const T& v, KeyWriter& w) { CacheKey(v, w); };

class Context {
 public:
  template <class T>
  void Set(T value) {
    Slot slot{std::type_index(typeid(T)), std::make_shared<const T>(std::move(value)), nullptr};
    if constexpr (Keyed<T>) {
      slot.key = [](const void* p, KeyWriter& w) { CacheKey(*static_cast<const T*>(p), w); };
    }
    for (auto& s : slots_) {
      if (s.type == slot.type) {
        s = std::move(slot);
        return;
      }
    }
    slots_.push_back(std::move(slot));
  }

  // The stored value of type T, or nullptr when no layer set one.
  template <class T>
  const T* Get() const {
    for (auto& s : slots_) {
      if (s.type == std::type_index(typeid(T))) return static_cast<const T*>(s.value.get());
    }
    return nullptr;
  }

  // One text naming every value of the context, equal only for contexts that hold equal
  // values; absent when a value cannot name itself (its type has no CacheKey).
  std::optional<std::string> Key() const {
    KeyWriter w;
    for (const auto& s : slots_) {
      if (!s.key) return std::nullopt;
      w.Add(std::string_view(s.type.name()));
      s.key(s.value.get(), w);
    }
    return w.Str();
  }

 private:
  struct Slot {
    std::type_index type;
    std::shared_ptr<const void> value;
    void (*key)(const void*, KeyWriter&);
  };
  std::vector<Slot> slots_;
};

// Cancellation of one request: set when the client went away or the server stops.
class Cancel {
 public:
  void Trigger() { done_.store(true, std::memory_order_release); }
  bool Done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> done_{false};
};

}  // namespace kamvoral::http
