// Host-to-page events. Pages register listeners through the bridge
// (event.listen); an event is delivered only to windows with a listener for
// it, so a page that is not listening yet misses it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

namespace tessary::shell {

// Event names: letters, digits, '-', '/', ':', '_'.
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  explicit EventHub(platform::Platform& platform) : platform_(platform) {}

  Result<std::uint64_t> listen(std::string_view window_label, std::string_view event);
  Status unlisten(std::string_view event, std::uint64_t id);
  // To every window that listens to `event`; payload_json is a JSON text.
  void emit(std::string_view event, std::string_view payload_json);
  // To the window `window_label`, if it listens to `event`.
  void emit_to(std::string_view window_label, std::string_view event, std::string_view payload_json);

 private:
  struct Listener {
    std::string window_label;
    std::string event;
  };
  platform::Platform& platform_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace tessary::shell
