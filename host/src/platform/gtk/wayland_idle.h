// Idle notifications from the Wayland compositor GDK runs on: the
// ext-idle-notify-v1 protocol where the compositor offers it, otherwise KDE's
// org_kde_kwin_idle of the same shape (wlroots 0.15, older KWin). Both count
// from the last input on GDK's seat and say when input comes back.
//
// Everything lives on the display's default event queue, so GDK's own event
// source dispatches it on the main thread; nothing here ever blocks on the
// compositor (GDK may hold a read intent on the display at any time).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tessary::platform::gtk {

class WaylandIdle {
 public:
  // Called on the main thread: true when the seat became idle, false on the
  // first input after that.
  using OnChange = std::function<void(bool idle)>;

  // Null unless GDK's display is a Wayland display whose compositor
  // announced one of the two protocols and GDK has a seat.
  static std::unique_ptr<WaylandIdle> create(OnChange on_change);
  ~WaylandIdle();
  WaylandIdle(const WaylandIdle&) = delete;
  WaylandIdle& operator=(const WaylandIdle&) = delete;

  // Asks to be told after `timeout` without input, counted afresh from now;
  // replaces the previous request. The state is back to not idle.
  void arm(std::chrono::milliseconds timeout);
  bool idle() const;
  // "ext-idle-notify-v1" or "org_kde_kwin_idle"; empty until the compositor's
  // globals have been read.
  std::string protocol() const;

  struct Impl;

 private:
  explicit WaylandIdle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::platform::gtk
