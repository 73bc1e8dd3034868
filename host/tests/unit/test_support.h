// Shared helpers of the unit tests: a log capture and a fake desktop.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "system/log.h"

namespace tessary::testing {

// Collects every line the process-wide logger writes while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;  // without the "[date][time]" prefix

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  // The handle add_sink returned; the destructor passes it to remove_sink.
  int id_;
};

// Window double. Its public fields are the state a test presets and reads back, and `failures`
// makes a named operation return an error.
class FakeWindow final : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<bool> is_visible() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Result<platform::PhysicalSize> outer_size() override;
  Result<bool> is_on_monitor() override;
  Status set_position(platform::PhysicalPosition position) override;

  // State and failure switches.
  bool visible = false;
  // A fresh window starts hidden but counts as lying on a monitor.
  bool on_monitor = true;
  // The tray tests expect popover positions offset by 180, which is half of this default width.
  platform::PhysicalSize size{360, 540};
  // Empty until a set_position call succeeds.
  std::optional<platform::PhysicalPosition> position;
  // Keys must match the exact names maybe_fail is called with, such as "is_visible" or
  // "set_position".
  std::map<std::string, std::string> failures;  // operation name -> error text
  std::vector<std::string> calls;               // operation names in order

 private:
  Status maybe_fail(const std::string& op);
  std::string label_;
};

// Main tray item double. id() is fixed to "main", the id FakePlatform::tray_item maps to `tray`.
class FakeTrayItem final : public platform::TrayItem {
 public:
  std::string id() const override { return "main"; }
  Status set_title(const std::optional<std::string>& title) override;
  // Only counts calls. The tray tests read the counter to see whether a changed menu was pushed,
  // and that an unchanged one was not.
  void refresh_menu() override { ++menu_refreshes; }
  // Each successful set_title appends here, nullopt titles included.
  std::vector<std::optional<std::string>> titles;
  int menu_refreshes = 0;
  // When set, set_title returns this text as an error and records nothing.
  std::optional<std::string> failure;
};

// A menu-bar item the page made; keeps what was set on it.
class FakePageTrayItem final : public platform::PageTrayItem {
 public:
  explicit FakePageTrayItem(platform::TrayItemOptions made) : options(std::move(made)) {}
  // The id comes from the options the item was made with, so a page_items key always equals the
  // item's id().
  std::string id() const override { return options.id; }
  Status set_title(const std::optional<std::string>& title) override;
  void set_icon(std::shared_ptr<const platform::RgbaImage> image) override { icon = std::move(image); }
  // The tooltip is kept inside `options` rather than in a field of its own.
  void set_tooltip(std::string text) override { options.tooltip = std::move(text); }
  void set_visible(bool shown) override { visible = shown; }
  platform::TrayItemOptions options;
  std::optional<std::string> title;
  std::shared_ptr<const platform::RgbaImage> icon;
  // Visible from creation until set_visible(false).
  bool visible = true;
};

// Platform double. Calls land in public fields, and each *_failure switch makes the matching call
// return that text as an error.
class FakePlatform final : public platform::Platform {
 public:
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  std::shared_ptr<platform::TrayItem> tray_item(std::string_view id) override;
  Result<std::shared_ptr<platform::TrayItem>> create_tray_item(platform::TrayItemOptions options) override;
  Result<std::shared_ptr<platform::PageTrayItem>> create_page_tray_item(platform::TrayItemOptions options) override;
  bool remove_tray_item(std::string_view id) override;
  Status run_on_main_thread(std::function<Status()> task) override;
  // Kept in `later` until the test runs them.
  void run_later(std::chrono::milliseconds delay, std::function<void()> task) override;
  void emit_event(std::string_view window_label, std::string_view event,
                  std::string_view payload_json) override;
  Status request_exit(int code) override;
  Status request_restart() override;
  Status open_url(std::string_view url) override;
  void popup_menu(std::string_view window_label, std::vector<platform::MenuItem> items,
                  std::function<void(platform::MenuChoice)> done) override;
  // Returns whatever the test stored, nullopt by default. The tray tests use nullopt for the case
  // where no pointer is known.
  std::optional<platform::TrayRect> pointer_position() override { return pointer; }
  // Returns a copy of monitor_areas on each call; the list is empty by default.
  std::vector<platform::MonitorArea> monitors() override { return monitor_areas; }

  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::shared_ptr<FakeTrayItem> tray;
  // std::less<> lets tray_item and remove_tray_item look up a string_view without building a
  // std::string. The `windows` map lacks it, so window() builds one.
  std::map<std::string, std::shared_ptr<FakePageTrayItem>, std::less<>> page_items;
  std::vector<platform::MonitorArea> monitor_areas;
  // Holds the options of the last successful create_tray_item. The tray tests reach the menu
  // builder, status text and choice callback through it.
  std::optional<platform::TrayItemOptions> created_tray;
  std::optional<std::string> main_thread_failure;
  std::optional<std::string> exit_failure;
  std::optional<std::string> create_tray_failure;
  struct Emitted {
    std::string window, event, payload;
  };
  std::vector<Emitted> emitted;
  std::vector<int> exit_requests;
  int restart_requests = 0;
  std::optional<std::string> restart_failure;
  std::vector<std::string> opened_urls;
  // One pair per run_later call, holding its delay and task in call order.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
  std::optional<platform::TrayRect> pointer;
};

}  // namespace tessary::testing
