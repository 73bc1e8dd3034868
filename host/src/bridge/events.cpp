/*
 * Keeps a map from listener id to a (window label, event name) pair and turns emits into platform
 * deliveries to just the windows that registered. listen hands out ids counting up from 1;
 * unlisten removes one only when both id and event match. emit and emit_to collect their targets
 * under the mutex and call the platform after releasing it.
 */
#include "bridge/events.h"

#include <cctype>
#include <set>
#include <vector>

namespace tessary::shell {

// An empty name is refused; each byte is read as unsigned char so std::isalnum never gets a
// negative value. For example "tray:click" passes and "a b" fails at the space.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

Result<std::uint64_t> EventHub::listen(std::string_view window_label, std::string_view event) {
  if (!valid_event_name(event)) return Error{"invalid event name `" + std::string(event) + "`"};
  std::lock_guard lock(mutex_);
  // The counter only grows, so an id is never handed out twice, even after its listener is
  // removed.
  const std::uint64_t id = next_id_++;
  listeners_[id] = Listener{std::string(window_label), std::string(event)};
  return id;
}

Status EventHub::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  // Removing a listener that is already gone is not an error.
  if (it != listeners_.end() && it->second.event == event) listeners_.erase(it);
  return {};
}

void EventHub::emit(std::string_view event, std::string_view payload_json) {
  // A set, so a window with several listeners for the same event receives it once.
  std::set<std::string> windows;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event == event) windows.insert(listener.window_label);
    }
  }
  // Delivered outside the lock: the platform may call back into the hub.
  for (const auto& window : windows) platform_.emit_event(window, event, payload_json);
}

void EventHub::emit_to(std::string_view window_label, std::string_view event,
                       std::string_view payload_json) {
  bool listening = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event == event && listener.window_label == window_label) listening = true;
    }
  }
  if (listening) platform_.emit_event(window_label, event, payload_json);
}

}  // namespace tessary::shell
