/*
 * Makes the global shortcut a passive key grab on the X11 root window, with presses picked out by
 * a GDK filter on that window. grab releases any earlier grab and parses the shortcut into
 * modifiers and a keycode. It grabs once for each Num Lock and Caps Lock combination and adds the
 * filter the first time. The filter compares each KeyPress with the stored keycode and modifiers
 * and calls on_press_. release undoes the grabs, and the destructor also removes the filter.
 */
#include "platform/gtk/x11_hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cctype>
#include <sstream>
#include <vector>

#include "platform/gtk/x11_display.h"

namespace tessary::platform::gtk {
namespace {

// Num Lock and Caps Lock must not stop the shortcut from working.
const unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent* event, gpointer self) {
  // GDK's filter signature uses GDK types, which the header avoids, so this adapter passes the
  // call on through the trampoline.
  return static_cast<GdkFilterReturn>(X11Hotkey::filter_trampoline(xevent, event, self));
}

}  // namespace

bool x11_display_present() { return gdk_x11_xdisplay() != nullptr; }

int X11Hotkey::filter_trampoline(void* xevent, void* event, void* self) {
  return filter(xevent, event, self);
}

int X11Hotkey::filter(void* xevent, void*, void* data) {
  auto* self = static_cast<X11Hotkey*>(data);
  auto* x = static_cast<XEvent*>(xevent);
  // A zero keycode means nothing is grabbed, so every event passes on.
  if (x->type != KeyPress || self->keycode_ == 0 || x->xkey.keycode != self->keycode_) {
    return GDK_FILTER_CONTINUE;
  }
  // Lock bits are masked away to match the four grabs. For Ctrl+K, a press with Num Lock on has
  // state Control|Mod2 and still matches.
  const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  if ((x->xkey.state & relevant) != self->modifiers_) return GDK_FILTER_CONTINUE;
  if (self->on_press_) self->on_press_();
  // Removing the event keeps it from GDK's own handling.
  return GDK_FILTER_REMOVE;
}

std::string X11Hotkey::grab(const std::string& shortcut) {
  release();
  Display* display = gdk_x11_xdisplay();
  if (display == nullptr) return "not an X11 display";
  unsigned modifiers = 0;
  std::string key;
  std::stringstream parts(shortcut);
  // Any part that is not a known modifier becomes the key, so the last such part wins.
  for (std::string part; std::getline(parts, part, '+');) {
    if (part == "Ctrl") modifiers |= ControlMask;
    else if (part == "Alt") modifiers |= Mod1Mask;
    else if (part == "Super") modifiers |= Mod4Mask;
    else if (part == "Shift") modifiers |= ShiftMask;
    else key = part;
  }
  std::string name = key;
  if (key == "Space") name = "space";
  else if (key.size() == 1) name = std::string(1, static_cast<char>(std::tolower(key[0])));
  const KeySym keysym = XStringToKeysym(name.c_str());
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (keycode == 0) return "no key " + key + " on this keyboard";

  GdkDisplay* gdk_display = gdk_display_get_default();
  const Window root = DefaultRootWindow(display);
  // Grab errors arrive asynchronously, and XSync brings them in before the trap is checked.
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned ignored : kIgnored) {
    XGrabKey(display, keycode, modifiers | ignored, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  // Any error means another client holds a combination, so every combination is ungrabbed again.
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned ignored : kIgnored) XUngrabKey(display, keycode, modifiers | ignored, root);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return shortcut + " is taken by another program";
  }
  keycode_ = keycode;
  modifiers_ = modifiers;
  // The filter is added once and stays for the object's life, across release and later grabs.
  if (!filtering_) {
    gdk_window_add_filter(gdk_get_default_root_window(), &on_event, this);
    filtering_ = true;
  }
  return {};
}

void X11Hotkey::release() {
  Display* display = gdk_x11_xdisplay();
  if (display != nullptr && keycode_ != 0) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned ignored : kIgnored) {
      XUngrabKey(display, keycode_, modifiers_ | ignored, DefaultRootWindow(display));
    }
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }
  keycode_ = 0;
  modifiers_ = 0;
}

X11Hotkey::~X11Hotkey() {
  release();
  if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), &on_event, this);
}

}  // namespace tessary::platform::gtk
