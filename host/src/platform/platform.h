// The desktop as the host core sees it. The core (tray, title ticker, host
// commands, facilities) acts on windows, the menu-bar item and the page only
// through these interfaces; platform/gtk implements them, and the unit tests
// implement them with fakes. No toolkit type appears here.
//
// Threading contract:
//  - Window and TrayItem operations must be called on the main thread.
//  - Platform::run_on_main_thread and run_later may be called from any thread.
//  - Platform::emit_event, request_exit, request_restart and open_url may be
//    called from any thread; the implementation marshals to the main thread
//    as needed.
//
// Later changes to this file are additive only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tessary::platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Position and size of the menu-bar item, physical pixels, origin top-left of
// the main display. Doubles because some hosts report fractional points.
struct TrayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A monitor's whole area and the part of it that panels leave free.
struct MonitorArea {
  TrayRect geometry;
  TrayRect work_area;
};

// A top-level window that holds a web view (the popover "main").
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Keyboard focus, bringing the application forward.
  virtual Status set_focus() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  // Whether the window currently lies on some monitor.
  virtual Result<bool> is_on_monitor() = 0;
  // Moves the window's top-left corner, physical pixels.
  virtual Status set_position(PhysicalPosition position) = 0;
};

// The menu-bar (status notifier) item.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual std::string id() const = 0;
  // Sets the text beside the icon; std::nullopt clears it (icon only).
  // Main thread only: callers on other threads go through
  // Platform::run_on_main_thread and learn the result from it.
  virtual Status set_title(const std::optional<std::string>& title) = 0;
  // Asks the item's menu and status text (TrayItemOptions::menu, status_text)
  // again, after what they show has changed. Main thread only.
  virtual void refresh_menu() {}
};

// Events of the menu-bar item, delivered on the main thread.
struct RgbaImage;

// A further menu-bar item the page made: beyond its title the page sets its
// icon, tooltip and visibility.
class PageTrayItem : public TrayItem {
 public:
  // Replaces the icon pixels; none shows the program's icon.
  virtual void set_icon(std::shared_ptr<const RgbaImage> icon) = 0;
  virtual void set_tooltip(std::string tooltip) = 0;
  // Hidden items leave every tray host until shown again.
  virtual void set_visible(bool visible) = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;      // Click and DoubleClick only
  ButtonState state = ButtonState::Released;   // Click only
  TrayRect rect;                               // the item's rectangle
};

// Events of any window, delivered on the main thread.
struct WindowEvent {
  enum class Kind { FocusLost, FocusGained, Other };
  Kind kind = Kind::Other;
};

// An image in memory: 8-bit RGBA with straight alpha, row-major, no padding.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One entry of a native context menu.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  // A check item shows `checked`; a plain item has no check state.
  bool checkable = false;
  bool checked = false;
  // Shortcut shown beside the text, e.g. "CmdOrCtrl+Shift+S"; empty for none.
  std::string accelerator;
  std::shared_ptr<const RgbaImage> icon;
  // A standard editing action ("undo", "redo", "cut", "copy", "paste",
  // "selectAll") the platform carries out in the page when the item is chosen.
  std::string role;
};

// One entry of the menu-bar item's own menu. `number` names it for good on the
// menu's bus interface; hidden entries keep theirs.
struct TrayMenuEntry {
  int number = 0;
  MenuItem item;
  bool visible = true;
};

// What the menu-bar item is made of when it is created.
struct TrayItemOptions {
  std::string id;                     // "main"
  std::vector<std::uint8_t> icon_rgba;  // 8-bit RGBA, row-major
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  bool icon_is_template = true;       // recoloured by the host to suit the panel
  std::string tooltip;
  std::function<void(const TrayEvent&)> on_event;
  // The item's own menu, for the title text now shown (the blink's space shown
  // as ':'; "" when none): asked at start, whenever that text changes and on
  // refresh_menu(). Empty: the item has no menu.
  std::function<std::vector<TrayMenuEntry>(std::string_view title)> menu;
  // The chosen entry's id, on the main thread.
  std::function<void(std::string_view entry_id)> on_menu_choice;
  // The tooltip's body for the title text now shown; empty: the title itself.
  std::function<std::string(std::string_view title)> status_text;
  // Called once when, before any tray has shown the item, neither a
  // StatusNotifier watcher nor an XEmbed tray is there to show it; never for
  // a start at login, where the panel may come up later.
  std::function<void()> on_unseen;
};

// The chosen item's id, or nullopt when the menu was dismissed.
using MenuChoice = Result<std::optional<std::string>>;

class Platform {
 public:
  virtual ~Platform() = default;

  // Registry lookups; nullptr when no such window/item exists. The returned
  // objects live until the process ends.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::shared_ptr<TrayItem> tray_item(std::string_view id) = 0;

  virtual Result<std::shared_ptr<TrayItem>> create_tray_item(TrayItemOptions options) = 0;

  // A further menu-bar item beside the program's own, for the page; found by
  // tray_item() too. Fails when the id is taken.
  virtual Result<std::shared_ptr<PageTrayItem>> create_page_tray_item(TrayItemOptions options) {
    return make_error("menu-bar items of the page's own are not available here (" + options.id + ")");
  }
  // Takes a page-made item off the desktop and out of the registry; false
  // when there is none with that id.
  virtual bool remove_tray_item(std::string_view) { return false; }

  // Runs `task` on the main thread and waits for its result. Called on the
  // main thread it runs `task` at once. Fails (without running the task) when
  // the main loop cannot take it.
  virtual Status run_on_main_thread(std::function<Status()> task) = 0;

  // Runs `task` once on the main thread after `delay`, without waiting for it.
  virtual void run_later(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Delivers an event to the page in the window `window_label`:
  // window.__TESSARY_IPC__.dispatch(event, payload). payload_json is a JSON text.
  virtual void emit_event(std::string_view window_label, std::string_view event,
                          std::string_view payload_json) = 0;

  // Ends the event loop; the process then exits with `code`.
  virtual Status request_exit(int code) = 0;

  // Ends the event loop like request_exit(0), then starts the program afresh
  // in a new process (the installed file, so an update takes effect). Fails,
  // and keeps running, when there is no program file to start.
  virtual Status request_restart() = 0;

  // Opens an address in the user's default application (browser, mail, ...).
  virtual Status open_url(std::string_view url) = 0;

  // Pops up a native menu at the pointer over the window `window_label`, or
  // over the whole screen when the label is empty (a menu-bar item's menu);
  // `done` is called once on the main thread with the choice.
  virtual void popup_menu(std::string_view window_label, std::vector<MenuItem> items,
                          std::function<void(MenuChoice)> done) = 0;

  // The pointer's position in the coordinates of TrayRect, where the window
  // system tells it (X11); none elsewhere.
  virtual std::optional<TrayRect> pointer_position() { return std::nullopt; }

  // The pointer's position as far as it can be learnt, maybe later: `done`
  // runs once on the main thread. Where the window system tells it at once
  // this is pointer_position().
  virtual void locate_pointer(std::function<void(std::optional<TrayRect>)> done) {
    done(pointer_position());
  }

  // The monitors, in the coordinates of TrayRect; empty where unknown.
  virtual std::vector<MonitorArea> monitors() { return {}; }

  // The desktop's double-click time: a second click closer than this to the
  // first belongs to the same gesture.
  virtual std::chrono::milliseconds double_click_time() { return std::chrono::milliseconds(400); }
};

}  // namespace tessary::platform
