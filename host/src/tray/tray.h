// The menu-bar item and the popover window: clicks toggle the popover, which
// opens centred under the item and closes on focus loss after a short grace.
// A click within the desktop's double-click time of the one that toggled the
// popover is the second half of that gesture and does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/state_registry.h"
#include "platform/platform.h"
#include "tray/positioner.h"

namespace tessary::tray {

inline constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::tray";
inline constexpr std::string_view kPopoverLabel = "main";
inline constexpr std::string_view kTrayItemId = "main";
inline constexpr std::chrono::milliseconds kBlurGrace{400};

// When the popover was last shown (steady clock); none until the first showing.
class PopoverState {
 public:
  static constexpr std::string_view kTypeName = "tessary_vodivuved_desktop_lib::tray::PopoverState";
  using Instant = std::chrono::steady_clock::time_point;

  std::optional<Instant> get() const {
    std::lock_guard lock(mutex_);
    return shown_at_;
  }
  void set(Instant instant) {
    std::lock_guard lock(mutex_);
    shown_at_ = instant;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Instant> shown_at_;
};

// What the tray code acts on; all of it lives for the whole process.
struct TrayContext {
  platform::Platform& platform;
  shell::StateRegistry& states;
  facilities::Positioner& positioner;
  std::function<std::chrono::steady_clock::time_point()> steady_now =
      [] { return std::chrono::steady_clock::now(); };
  // Hands a quick timer action chosen in the item's menu to the page.
  std::function<void(std::string_view action)> on_timer_action = {};

  // Main-thread bookkeeping of the popover's gestures.
  std::optional<std::chrono::steady_clock::time_point> last_click_toggle = {};
  // The focus left the popover during the grace after showing and has not
  // come back; checked once the grace ends.
  bool focus_lost_in_grace = false;
};

// x = itemX + itemWidth / 2 - windowWidth / 2, y = itemY (integer halves).
platform::PhysicalPosition popover_position(const platform::TrayRect& item,
                                            std::uint32_t window_width);

void on_menu_bar_event(TrayContext& context, const platform::TrayEvent& event);
void toggle_popover(TrayContext& context);
Status show_popover_window(TrayContext& context);
// Shows the popover under the item where it was last clicked; with no click
// yet, at the right end of the panel, where status items sit (a second launch
// of the program, the desktop's way to ask a running one for its window).
Status show_popover_under_item(TrayContext& context);
void on_popover_window_event(TrayContext& context, std::string_view window_label,
                             const platform::WindowEvent& event);

// A choice from the item's own menu: "open" shows the popover (under the
// item, else under the pointer), "quit" ends the program, a quick timer
// action still on offer goes to the page; anything else is dropped.
void on_tray_menu_choice(TrayContext& context, std::string_view entry_id);

// Builds the item "main": clock template icon, tooltip, the menu of
// tray_menu.h (TrayMenuStore must be managed), events to on_menu_bar_event.
// `context` must outlive the item.
Result<std::shared_ptr<platform::TrayItem>> create_menu_bar_item(TrayContext& context,
                                                                 std::string_view tooltip);

// The clock glyph: 36 x 36 RGBA, black, shape in the alpha channel.
inline constexpr std::uint32_t kIconSize = 36;
std::vector<std::uint8_t> clock_icon_rgba();

}  // namespace tessary::tray
