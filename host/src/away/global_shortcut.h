// The global shortcut's route: the desktop's GlobalShortcuts portal where the
// session offers one, else an X11 key grab, else none (then only
// `--toggle-timer` bound in the desktop's own settings is left). Decides which
// route binds the user's shortcut and falls back when the portal says no.
// Plain C++: the portal and the grab are the platform's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "system/display_backend.h"

namespace tessary::away {

// The id of our one shortcut in the portal session.
inline constexpr std::string_view kShortcutId = "toggle-timer";

enum class ShortcutRoute { Portal, X11, None };

// "portal", "x11" or "none", as the page reads it.
std::string_view route_name(ShortcutRoute route);

// A normalised shortcut ("Ctrl+Alt+Super+Shift+K") as the portal's preferred
// trigger, in freedesktop's shortcut syntax: "CTRL+ALT+LOGO+SHIFT+k"
// (modifiers upper-case, Super as LOGO, the key as its keysym name).
std::string portal_trigger(std::string_view shortcut);

// Whether an X11 key grab sees the keys of the whole session. In a Wayland
// session the program may still run on XWayland, where a grab only sees keys
// while an XWayland window has the focus: no global shortcut there.
bool key_grab_is_global(const facilities::EnvLookup& env);

// The GlobalShortcuts portal, one session holding our one shortcut.
class ShortcutPortal {
 public:
  virtual ~ShortcutPortal() = default;
  // Opens a new session and binds the shortcut with `trigger` as the preferred
  // trigger; `done` is called once, on the main thread, unless close() comes first.
  virtual void bind(const std::string& trigger, std::function<void(Status)> done) = 0;
  // Ends the session, or the binding under way.
  virtual void close() = 0;
};

// The X11 key grab.
class KeyGrab {
 public:
  virtual ~KeyGrab() = default;
  // Whether the display allows a grab at all.
  virtual bool available() const = 0;
  // An error text, or empty when grabbed.
  virtual std::string grab(const std::string& shortcut) = 0;
  virtual void release() = 0;
};

class GlobalShortcut {
 public:
  GlobalShortcut(ShortcutPortal& portal, KeyGrab& grab) : portal_(portal), grab_(grab) {}

  // Whether the session's portal offers GlobalShortcuts; nothing is bound
  // before this is known, so a grab never races the portal for the key.
  void portal_found(bool offered);
  // The preference: on or off, and the keys. Rebinds only when one of them changed.
  void apply(bool on, const std::string& shortcut);
  // The portal ended our session on its own.
  void portal_lost();

  // The route in use, or the one that would be used when the shortcut is on.
  ShortcutRoute route() const;
  // What went wrong binding the shortcut the last time, or empty.
  const std::string& problem() const { return problem_; }
  // Whether the portal's activations are ours to act on.
  bool bound_through_portal() const { return bound_ == ShortcutRoute::Portal; }
  // Called when route() or problem() changed on an answer of the portal
  // (not on apply(), whose caller reads them itself).
  void on_change(std::function<void()> listener) { on_change_ = std::move(listener); }

 private:
  enum class PortalState { Unknown, Offered, Absent };
  void bind();
  void unbind();
  void grab_key();
  void changed() {
    if (on_change_) on_change_();
  }

  ShortcutPortal& portal_;
  KeyGrab& grab_;
  PortalState portal_state_ = PortalState::Unknown;
  // The portal refused this shortcut; tried again when the preference changes.
  bool portal_refused_ = false;
  bool applied_ = false;
  bool on_ = false;
  std::string shortcut_;
  ShortcutRoute bound_ = ShortcutRoute::None;
  bool binding_ = false;
  std::string problem_;
  std::function<void()> on_change_;
};

}  // namespace tessary::away
