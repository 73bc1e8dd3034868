// One object per type, registered once at start-up and looked up by type from
// every handler. Each state type names itself with `static constexpr
// std::string_view kTypeName`, the name used in the fatal lookup message.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace tessary::shell {

[[noreturn]] void state_missing(std::string_view type_name);

class StateRegistry {
 public:
  // Registers `value` as the state of type T. Returns false (and keeps the
  // existing object) when T was already registered.
  template <class T>
  bool manage(std::unique_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!inserted) return false;
    it->second = std::shared_ptr<void>(std::move(value));
    return true;
  }

  template <class T, class... Args>
  bool manage_new(Args&&... args) {
    return manage<T>(std::make_unique<T>(std::forward<Args>(args)...));
  }

  template <class T>
  T* try_state() {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Looking a state up before it was registered is a programming error: the
  // process stops with "state() called before manage() for <type name>".
  template <class T>
  T& state() {
    if (T* found = try_state<T>()) return *found;
    state_missing(T::kTypeName);
  }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tessary::shell
