/*
 * Binds the user's global shortcut through the desktop portal when one is offered, and otherwise
 * through an X11 key grab. apply records the wanted shortcut but binds only after portal_found has
 * reported whether a portal exists. A portal refusal or portal_lost falls back to the grab. route
 * reports the path that is in use or would be used, and problem_ holds user-facing text when the
 * grab fails.
 */
#include "away/global_shortcut.h"

#include <cctype>

#include "away/log_target.h"
#include "system/log.h"

namespace tessary::away {

std::string_view route_name(ShortcutRoute route) {
  switch (route) {
    case ShortcutRoute::Portal: return "portal";
    case ShortcutRoute::X11: return "x11";
    case ShortcutRoute::None: return "none";
  }
  // Reached only for a value outside the enum's three cases.
  return "none";
}

std::string portal_trigger(std::string_view shortcut) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = shortcut.find('+', start);
    // substr with npos takes the rest of the string, so "Ctrl+Shift+K" yields the parts Ctrl,
    // Shift and K, which become "CTRL+SHIFT+k".
    const std::string_view part = shortcut.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (!out.empty()) out += '+';
    if (part == "Ctrl") out += "CTRL";
    else if (part == "Alt") out += "ALT";
    else if (part == "Super") out += "LOGO";
    else if (part == "Shift") out += "SHIFT";
    else if (part == "Space") out += "space";
    // Letters are named by their lower-case keysym, as typed without Shift.
    else if (part.size() == 1) out += static_cast<char>(std::tolower(static_cast<unsigned char>(part[0])));
    else out += part;
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return out;
}

bool key_grab_is_global(const facilities::EnvLookup& env) {
  const auto wayland = env("WAYLAND_DISPLAY");
  const auto type = env("XDG_SESSION_TYPE");
  // Global only when WAYLAND_DISPLAY is unset or empty and XDG_SESSION_TYPE is not "wayland"; an
  // unset session type counts as not Wayland.
  return !(wayland && !wayland->empty()) && type.value_or("") != "wayland";
}

void GlobalShortcut::portal_found(bool offered) {
  // Only the first report counts; any later call changes nothing.
  if (portal_state_ != PortalState::Unknown) return;
  portal_state_ = offered ? PortalState::Offered : PortalState::Absent;
  log::info(kLogTarget, offered ? "global shortcut portal found" : "no global shortcut portal");
  // A bind that apply deferred, while the portal was unknown, happens here.
  if (applied_ && on_) bind();
  changed();
}

void GlobalShortcut::apply(bool on, const std::string& shortcut) {
  // Repeating the same state is ignored; while off, a different shortcut string counts as the same
  // state.
  if (applied_ && on == on_ && (!on || shortcut == shortcut_)) return;
  applied_ = true;
  unbind();
  on_ = on;
  shortcut_ = shortcut;
  portal_refused_ = false;
  problem_.clear();
  // Before portal_found runs, nothing is bound; portal_found binds later.
  if (on && portal_state_ != PortalState::Unknown) bind();
}

void GlobalShortcut::portal_lost() {
  // Only a portal binding can be lost; in any other state the call is ignored.
  if (bound_ != ShortcutRoute::Portal) return;
  log::warn(kLogTarget, "the portal ended the global shortcut's session");
  bound_ = ShortcutRoute::None;
  portal_refused_ = true;
  grab_key();
  changed();
}

ShortcutRoute GlobalShortcut::route() const {
  if (bound_ != ShortcutRoute::None) return bound_;
  // Offered, not refused and not yet bound: the portal is the route that binding would take.
  if (portal_state_ == PortalState::Offered && !portal_refused_) return ShortcutRoute::Portal;
  return grab_.available() ? ShortcutRoute::X11 : ShortcutRoute::None;
}

void GlobalShortcut::bind() {
  if (portal_state_ != PortalState::Offered || portal_refused_) {
    grab_key();
    return;
  }
  binding_ = true;
  // The callback logs this copy of the shortcut; it also captures this, so the object must outlive
  // a pending bind.
  const std::string shortcut = shortcut_;
  portal_.bind(portal_trigger(shortcut), [this, shortcut](Status bound) {
    binding_ = false;
    if (bound) {
      bound_ = ShortcutRoute::Portal;
      log::info(kLogTarget, "global shortcut " + shortcut + " bound through the portal");
      changed();
      return;
    }
    log::warn(kLogTarget, "global shortcut: the portal did not bind " + shortcut + ": " + bound.error());
    portal_refused_ = true;
    // After a refusal the portal session is closed, and portal_refused_ keeps later binds on the
    // X11 grab until the next apply.
    portal_.close();
    grab_key();
    changed();
  });
}

void GlobalShortcut::grab_key() {
  if (!grab_.available()) {
    log::warn(kLogTarget, "global shortcut: neither a portal nor an X11 display to bind " + shortcut_);
    return;
  }
  if (std::string failed = grab_.grab(shortcut_); !failed.empty()) {
    // problem_ is the user-facing sentence; route still answers X11 when a display is available.
    problem_ = "The shortcut isn't set: " + failed + ".";
    log::error(kLogTarget, "global shortcut: " + failed);
    return;
  }
  bound_ = ShortcutRoute::X11;
  log::info(kLogTarget, "global shortcut " + shortcut_ + " grabbed");
}

void GlobalShortcut::unbind() {
  // Closing the portal while binding_ is set also covers a request that has not been answered yet.
  if (bound_ == ShortcutRoute::Portal || binding_) portal_.close();
  if (bound_ == ShortcutRoute::X11) grab_.release();
  bound_ = ShortcutRoute::None;
  binding_ = false;
}

}  // namespace tessary::away
