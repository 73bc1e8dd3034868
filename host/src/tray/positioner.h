// Window positioning relative to the menu-bar item: keeps the latest item
// rectangle the menu-bar events reported. None until the first event.
#pragma once

#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace tessary::facilities {

class Positioner {
 public:
  void set_tray_rect(const platform::TrayRect& rect) {
    std::lock_guard lock(mutex_);
    rect_ = rect;
  }
  std::optional<platform::TrayRect> tray_rect() const {
    std::lock_guard lock(mutex_);
    return rect_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<platform::TrayRect> rect_;
};

}  // namespace tessary::facilities
