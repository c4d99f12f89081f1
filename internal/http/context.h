// Per-request values that middleware layers hand down to handlers (the active profile, the
// localizer, the AI state, ...). Keyed by type: each layer stores one value of its own type.
#pragma once

#include <atomic>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace kamvoral::http {

class Context {
 public:
  template <class T>
  void Set(T value) {
    auto p = std::make_shared<const T>(std::move(value));
    for (auto& [k, v] : slots_) {
      if (k == std::type_index(typeid(T))) {
        v = std::move(p);
        return;
      }
    }
    slots_.emplace_back(std::type_index(typeid(T)), std::move(p));
  }

  // The stored value of type T, or nullptr when no layer set one.
  template <class T>
  const T* Get() const {
    for (auto& [k, v] : slots_) {
      if (k == std::type_index(typeid(T))) return static_cast<const T*>(v.get());
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> slots_;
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
