// The global shortcut as an X11 key grab on the root window (kept apart from
// our other code: Xlib's macros collide with our names).
#pragma once

#include <functional>
#include <string>

#include "away/global_shortcut.h"

namespace tessary::platform::gtk {

// Whether GDK's display is an X11 display, where a key grab is possible.
bool x11_display_present();

class X11Hotkey final : public away::KeyGrab {
 public:
  explicit X11Hotkey(std::function<void()> on_press) : on_press_(std::move(on_press)) {}
  ~X11Hotkey() override;
  X11Hotkey(const X11Hotkey&) = delete;
  X11Hotkey& operator=(const X11Hotkey&) = delete;

  // `shortcut` in the normalised form "Ctrl+Alt+Super+Shift+K". Answers an
  // error text when the key is unknown or another program holds it.
  std::string grab(const std::string& shortcut) override;
  void release() override;
  bool available() const override {
    return x11_display_present() && away::key_grab_is_global(facilities::process_env());
  }

 // GDK's event filter, with its types kept out of this header.
  static int filter_trampoline(void* xevent, void* event, void* self);

 private:
  static int filter(void* xevent, void* event, void* self);
  std::function<void()> on_press_;
  unsigned keycode_ = 0;
  unsigned modifiers_ = 0;
  bool filtering_ = false;
};

}  // namespace tessary::platform::gtk
