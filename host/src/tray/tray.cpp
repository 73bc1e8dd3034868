/*
 * Connects the menu-bar item to the popover window. Item events store the item rectangle in the
 * context's positioner and toggle the popover on click release. Menu choices open the popover,
 * quit, or pass timer actions on. TrayContext carries the shared state: the positioner, the last
 * toggle time, the focus-lost flag and the PopoverState show time. show_popover_window records the
 * show time before showing, which the focus-loss grace compares against.
 */
#include "tray/tray.h"

#include <cmath>
#include <string>

#include "system/log.h"
#include "tray/click_point.h"
#include "tray/tray_menu.h"

namespace tessary::tray {

namespace {

constexpr std::string_view kMissingPopover = "popover window `main` is missing";

// Places the popover under the item; every failure here is only a warning.
Status place_popover(TrayContext& context, platform::Window& window) {
  const auto rect = context.positioner.tray_rect();
  // There is no rectangle until an item event arrives or panel_end or hang_from_panel sets one.
  if (!rect) return Error{"Tray position not set"};
  auto on_monitor = window.is_on_monitor();
  if (!on_monitor) return Error{on_monitor.error()};
  if (!on_monitor.value()) return Error{"No monitor found for the window"};
  auto size = window.outer_size();
  if (!size) return Error{size.error()};
  return window.set_position(popover_position(*rect, size.value().width));
}

void hide_after_focus_loss(TrayContext& context) {
  // Clearing the flag first means any delayed hide still pending finds it false and does nothing.
  context.focus_lost_in_grace = false;
  auto window = context.platform.window(kPopoverLabel);
  if (!window) return;
  if (Status hidden = window->hide(); !hidden) {
    log::error(kLogTarget, "couldn't hide the popover: " + hidden.error());
  }
}

}  // namespace

// For example, item x 100.7, width 24 and window width 360 give x = 100 + 12 − 180 = −68; y is the
// item's own y. Divisions truncate toward zero.
platform::PhysicalPosition popover_position(const platform::TrayRect& item,
                                            std::uint32_t window_width) {
  const auto item_x = static_cast<std::int64_t>(std::trunc(item.x));
  const auto item_y = static_cast<std::int64_t>(std::trunc(item.y));
  const auto item_width = static_cast<std::int64_t>(std::trunc(item.width));
  const std::int64_t x = item_x + item_width / 2 - static_cast<std::int64_t>(window_width) / 2;
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(item_y)};
}

void on_menu_bar_event(TrayContext& context, const platform::TrayEvent& event) {
  using Kind = platform::TrayEvent::Kind;
  // Double clicks are dropped entirely, without even updating the rectangle.
  if (event.kind == Kind::DoubleClick) return;
  const bool toggles = event.kind == Kind::Click && event.state == platform::ButtonState::Released;
  const auto now = context.steady_now();
  if (toggles && context.last_click_toggle) {
    // Tray hosts that pass every click on (XFCE, Plasma) send a double click
    // as two activations: the second must not undo the first.
    const auto since = now - *context.last_click_toggle;
    // A negative interval is not treated as a double click.
    if (since >= decltype(since)::zero() && since < context.platform.double_click_time()) return;
  }
  // Every event that gets this far updates the rectangle, including ones that do not toggle.
  context.positioner.set_tray_rect(event.rect);
  if (toggles) {
    context.last_click_toggle = now;
    toggle_popover(context);
  }
}

void toggle_popover(TrayContext& context) {
  auto window = context.platform.window(kPopoverLabel);
  if (!window) {
    log::error(kLogTarget, kMissingPopover);
    return;
  }
  auto visible = window->is_visible();
  if (!visible) {
    log::error(kLogTarget, "couldn't toggle the popover: " + visible.error());
    return;
  }
  // A visible popover is hidden; a hidden one goes through the full show path, including
  // placement.
  Status done = visible.value() ? window->hide() : show_popover_window(context);
  if (!done) log::error(kLogTarget, "couldn't toggle the popover: " + done.error());
}

Status show_popover_window(TrayContext& context) {
  auto window = context.platform.window(kPopoverLabel);
  if (!window) {
    log::error(kLogTarget, kMissingPopover);
    // A missing window is only logged here; the caller gets success, so it does not log again.
    return {};
  }
  // If placement fails, the window is still shown wherever it last was.
  if (Status placed = place_popover(context, *window); !placed) {
    log::warn(kLogTarget, "couldn't position the popover under the tray icon: " + placed.error());
  }
  // The show time is recorded before show() so the FocusLost that showing may cause sees it. A new
  // time also makes timers from earlier showings find a different value and do nothing.
  context.states.state<PopoverState>().set(context.steady_now());
  context.focus_lost_in_grace = false;
  if (Status shown = window->show(); !shown) return shown;
  // Focus is requested only after the window was shown successfully.
  return window->set_focus();
}

Status show_popover_under_item(TrayContext& context) {
  // The panel_end fallback applies only when no rectangle is known; with no monitors, none is set,
  // and placement only warns.
  if (!context.positioner.tray_rect()) {
    const auto monitors = context.platform.monitors();
    if (!monitors.empty()) context.positioner.set_tray_rect(panel_end(monitors));
  }
  return show_popover_window(context);
}

void on_popover_window_event(TrayContext& context, std::string_view window_label,
                             const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  if (window_label != kPopoverLabel) return;
  // Regaining focus clears the flag, so a pending delayed hide does nothing.
  if (event.kind == Kind::FocusGained) context.focus_lost_in_grace = false;
  if (event.kind != Kind::FocusLost) return;
  const auto shown_at = context.states.state<PopoverState>().get();
  if (shown_at) {
    const auto now = context.steady_now();
    if (now < *shown_at || now - *shown_at < kBlurGrace) {
      // The opening click's own focus dance gives the focus back within the
      // grace; a focus that stays away past it went to another window.
      context.focus_lost_in_grace = true;
      // If the popover was shown 100 ms ago, the timer waits the grace less 100 ms; if the clock
      // reads earlier than the show time, it waits the full grace.
      const auto left = now < *shown_at ? kBlurGrace : kBlurGrace - (now - *shown_at);
      // Rounding up keeps the timer from firing before the grace ends.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
      // context is captured by reference, so it must outlive the timer; the show time is copied.
      context.platform.run_later(wait, [&context, shown = *shown_at] {
        const bool same_showing = context.states.state<PopoverState>().get() == shown;
        if (same_showing && context.focus_lost_in_grace) hide_after_focus_loss(context);
      });
      return;
    }
  }
  // Reached when no show time is stored or the grace has already passed: the popover hides at
  // once.
  hide_after_focus_loss(context);
}

void on_tray_menu_choice(TrayContext& context, std::string_view entry_id) {
  if (entry_id == menu_entry::kOpen) {
    // Chosen from a menu there is no click point; without an item rectangle
    // the pointer, just back from the menu under the item, gives the x, and
    // the panel nearest it the edge to hang from.
    auto show = [&context] {
      if (Status shown = show_popover_window(context); !shown) {
        log::error(kLogTarget, "couldn't show the popover: " + shown.error());
      }
    };
    if (context.positioner.tray_rect()) {
      show();
      return;
    }
    // The pointer is reported later, so the rectangle is checked again: an item event may have set
    // one in the meantime.
    context.platform.locate_pointer([&context, show](std::optional<platform::TrayRect> pointer) {
      if (!context.positioner.tray_rect()) {
        const auto monitors = context.platform.monitors();
        context.positioner.set_tray_rect(pointer ? hang_from_panel(*pointer, monitors) : panel_end(monitors));
      }
      show();
    });
    return;
  }
  if (entry_id == menu_entry::kQuit) {
    if (Status requested = context.platform.request_exit(0); !requested) {
      log::error(kLogTarget, "failed to exit: " + requested.error());
    }
    return;
  }
  // Any other id is forwarded only when offers_action accepts it for the current menu state, and
  // only if a handler is set.
  if (!offers_action(context.states.state<TrayMenuStore>().get(), entry_id)) return;
  if (context.on_timer_action) context.on_timer_action(entry_id);
}

Result<std::shared_ptr<platform::TrayItem>> create_menu_bar_item(TrayContext& context,
                                                                 std::string_view tooltip) {
  platform::TrayItemOptions options;
  options.id = std::string(kTrayItemId);
  // Marked as a template, so the icon's shape is carried in its alpha channel.
  options.icon_rgba = clock_icon_rgba();
  options.icon_width = kIconSize;
  options.icon_height = kIconSize;
  options.icon_is_template = true;
  options.tooltip = std::string(tooltip);
  // Every callback captures context by reference, so the context must outlive the item.
  options.on_event = [&context](const platform::TrayEvent& event) { on_menu_bar_event(context, event); };
  // The tooltip is copied into a string because the string_view it came from need not outlive the
  // item.
  options.menu = [&context, name = std::string(tooltip)](std::string_view title) {
    return tray_menu_entries(context.states.state<TrayMenuStore>().get(), title, name);
  };
  options.status_text = [&context](std::string_view title) {
    auto state = context.states.state<TrayMenuStore>().get();
    // Without a menu state, the status text is the title unchanged.
    return state ? state_line(state, title) : std::string(title);
  };
  options.on_menu_choice = [&context](std::string_view entry_id) { on_tray_menu_choice(context, entry_id); };
  options.on_unseen = [&context] {
    log::warn(kLogTarget,
              "no system tray shows the menu-bar item (no StatusNotifier watcher, no XEmbed tray): "
              "showing the popover now; links and show_popover keep working");
    // With no tray to click, the popover is shown straight away.
    if (Status shown = show_popover_window(context); !shown) {
      log::error(kLogTarget, "couldn't show the popover: " + shown.error());
    }
  };
  return context.platform.create_tray_item(std::move(options));
}

}  // namespace tessary::tray
