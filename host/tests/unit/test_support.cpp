/*
 * Implements the test doubles declared in the header: a log sink that keeps the process-wide
 * logger's lines, and fakes of a window, tray items and the platform that record each call in
 * public fields. Failure is switched on from outside. A window fails an operation whose name is a
 * key in `failures`. The other fakes fail when their optional error text is set. A window records
 * the call name before checking for failure, but changes its state only on success. A test sets
 * the switches first, then drives the code under test, then reads the fields.
 */
#include "test_support.h"

namespace tessary::testing {

struct LogCapture::Sink : log::Sink {
  // Called by the logger once per line. Assumes a 22-byte timestamp prefix: a line shorter than
  // that makes substr throw std::out_of_range, and a line of exactly 22 bytes is kept as an empty
  // string.
  void write(std::string_view line) override {
    // LogCapture::lines() takes the same mutex, so a write and a read never interleave.
    std::lock_guard lock(mutex);
    // Drop "[YYYY-MM-DD][HH:MM:SS]" and the trailing newline.
    std::string text(line.substr(22));
    // Only one trailing newline is removed; a line without one is kept whole.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(std::move(text));
  }
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

// The id returned by add_sink is kept so the destructor removes exactly this sink. Lines logged
// before construction or after destruction are not captured.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), id_(log::logger().add_sink(sink_)) {}
LogCapture::~LogCapture() { log::logger().remove_sink(id_); }
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->mutex);
  // Returns a copy taken under the lock, so the caller can inspect it while logging goes on.
  return sink_->lines;
}

// The name is appended before the lookup, so `calls` lists failed attempts too. A configured
// failure becomes an Error carrying the stored text; otherwise the result is an empty success.
Status FakeWindow::maybe_fail(const std::string& op) {
  calls.push_back(op);
  if (auto it = failures.find(op); it != failures.end()) return Error{it->second};
  return {};
}
Result<bool> FakeWindow::is_visible() {
  if (Status s = maybe_fail("is_visible"); !s) return Error{s.error()};
  return visible;
}
Status FakeWindow::show() {
  Status s = maybe_fail("show");
  // `visible` changes only on success, so a forced failure leaves the window as it was.
  if (s) visible = true;
  return s;
}
Status FakeWindow::hide() {
  Status s = maybe_fail("hide");
  if (s) visible = false;
  return s;
}
// Can fail and is recorded, but changes no state.
Status FakeWindow::set_focus() { return maybe_fail("set_focus"); }
Result<platform::PhysicalSize> FakeWindow::outer_size() {
  if (Status s = maybe_fail("outer_size"); !s) return Error{s.error()};
  return size;
}
Result<bool> FakeWindow::is_on_monitor() {
  if (Status s = maybe_fail("is_on_monitor"); !s) return Error{s.error()};
  return on_monitor;
}
Status FakeWindow::set_position(platform::PhysicalPosition p) {
  Status s = maybe_fail("set_position");
  if (s) position = p;
  return s;
}

Status FakeTrayItem::set_title(const std::optional<std::string>& title) {
  if (failure) return Error{*failure};
  titles.push_back(title);
  return {};
}

// An unknown label yields nullptr rather than an error.
std::shared_ptr<platform::Window> FakePlatform::window(std::string_view label) {
  auto it = windows.find(std::string(label));
  return it == windows.end() ? nullptr : it->second;
}
Status FakePageTrayItem::set_title(const std::optional<std::string>& text) {
  title = text;
  return {};
}

std::shared_ptr<platform::TrayItem> FakePlatform::tray_item(std::string_view id) {
  // The id "main" always maps to `tray`, which stays null until create_tray_item succeeds. Any
  // other id is looked up among the page items.
  if (id == "main") return tray;
  auto found = page_items.find(id);
  return found != page_items.end() ? found->second : nullptr;
}
Result<std::shared_ptr<platform::PageTrayItem>> FakePlatform::create_page_tray_item(
    platform::TrayItemOptions options) {
  // "main" is reserved for the main item, and an id already in page_items is refused, so ids stay
  // unique.
  if (options.id == "main" || page_items.count(options.id) != 0) {
    return Error{"a menu-bar item with id `" + options.id + "` already exists"};
  }
  auto item = std::make_shared<FakePageTrayItem>(std::move(options));
  // Keyed by item->id(), which reads options.id after the move, so the key and the item's id
  // agree.
  page_items[item->id()] = item;
  return std::shared_ptr<platform::PageTrayItem>(item);
}
// Only page items can be removed. "main" is never a key of page_items, so removing it returns
// false.
bool FakePlatform::remove_tray_item(std::string_view id) {
  auto found = page_items.find(id);
  if (found == page_items.end()) return false;
  page_items.erase(found);
  return true;
}
Result<std::shared_ptr<platform::TrayItem>> FakePlatform::create_tray_item(
    platform::TrayItemOptions options) {
  if (create_tray_failure) return Error{*create_tray_failure};
  // Each successful call overwrites created_tray and replaces `tray` with a fresh item, so
  // counters on an earlier item can no longer be reached through the platform.
  created_tray = std::move(options);
  tray = std::make_shared<FakeTrayItem>();
  return std::shared_ptr<platform::TrayItem>(tray);
}
// Runs the task at once on the caller's thread. When main_thread_failure is set, the task is not
// run at all.
Status FakePlatform::run_on_main_thread(std::function<Status()> task) {
  if (main_thread_failure) return Error{*main_thread_failure};
  return task();
}
void FakePlatform::run_later(std::chrono::milliseconds delay, std::function<void()> task) {
  later.emplace_back(delay, std::move(task));
}
void FakePlatform::emit_event(std::string_view window_label, std::string_view event,
                              std::string_view payload_json) {
  emitted.push_back({std::string(window_label), std::string(event), std::string(payload_json)});
}
Status FakePlatform::request_exit(int code) {
  if (exit_failure) return Error{*exit_failure};
  exit_requests.push_back(code);
  return {};
}
Status FakePlatform::request_restart() {
  if (restart_failure) return Error{*restart_failure};
  // A failed request is not counted.
  ++restart_requests;
  return {};
}
Status FakePlatform::open_url(std::string_view url) {
  opened_urls.emplace_back(url);
  return {};
}
void FakePlatform::popup_menu(std::string_view, std::vector<platform::MenuItem>,
                              std::function<void(platform::MenuChoice)> done) {
  // Calls `done` synchronously with an empty optional and ignores the label and items.
  done(std::optional<std::string>{});
}

}  // namespace tessary::testing
