// The desktop on Linux: GTK 3 windows holding WebKitGTK views, a
// StatusNotifierItem for the menu-bar item, GLib's main loop for threading.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/gtk/glib_util.h"
#include "platform/gtk/page_hooks.h"
#include "platform/gtk/popover_window.h"
#include "platform/gtk/sni_item.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/xembed_icon.h"
#include "platform/platform.h"

namespace tessary::platform::gtk {

struct PlatformSetup {
  std::string app_id;        // appIdentifier
  std::string display_name;  // "Tessary Vodivuved"
  std::string icon_name;     // symbolic icon name, empty when no icon folder was found
  std::string icon_theme_path;
  WebContextSetup web;
  std::string bridge_script;
  // Started by the autostart entry: the panel may come up later, so a missing
  // tray is waited for rather than answered with the popover.
  bool started_at_login = false;
};

class GtkPlatform final : public Platform {
 public:
  // Construct on the main thread, after gtk_init (GApplication startup).
  GtkPlatform(GApplication* application, PlatformSetup setup, std::shared_ptr<PageHooks> hooks);
  ~GtkPlatform() override;

  // Creates a popover window from its declaration, hidden, loading its page.
  Result<std::shared_ptr<PopoverWindow>> create_window(const WindowDeclaration& declaration);

  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<TrayItem> tray_item(std::string_view id) override;
  Result<std::shared_ptr<TrayItem>> create_tray_item(TrayItemOptions options) override;
  Status run_on_main_thread(std::function<Status()> task) override;
  void run_later(std::chrono::milliseconds delay, std::function<void()> task) override;
  void emit_event(std::string_view window_label, std::string_view event,
                  std::string_view payload_json) override;
  Status request_exit(int code) override;
  Status request_restart() override;
  Status open_url(std::string_view url) override;
  void popup_menu(std::string_view window_label, std::vector<MenuItem> items,
                  std::function<void(MenuChoice)> done) override;
  std::optional<TrayRect> pointer_position() override;
  std::vector<MonitorArea> monitors() override;
  void locate_pointer(std::function<void(std::optional<TrayRect>)> done) override;

  // A further menu-bar item the page asked for: a bus name of its own on the
  // connection all such items share, so it is a second, independent item for
  // every tray host.
  Result<std::shared_ptr<PageTrayItem>> create_page_tray_item(TrayItemOptions options) override;
  bool remove_tray_item(std::string_view id) override;

  std::shared_ptr<PopoverWindow> popover_window(std::string_view label);
  std::vector<std::string> window_labels();

  int exit_code() const { return exit_code_.load(); }
  // Called once the main loop has ended: later cross-thread requests fail
  // instead of waiting for a loop that no longer runs.
  void mark_loop_ended();
  // After the main loop has ended: when a restart was requested, gives up the
  // single-instance name and starts the program file in a new, detached
  // process. Answers whether that start failed.
  Status start_again_if_requested();

 private:
  void post_to_main(std::function<void()> task);
  // Keeps the program's item seen: an XEmbed icon while no StatusNotifier
  // watcher holds the item, and one call of on_unseen when, before the item
  // was ever shown, neither a watcher nor an XEmbed tray is there to show it.
  void watch_tray_presence(std::shared_ptr<SniItem> item, TrayItemOptions options);
  void on_tray_presence_change();
  std::chrono::milliseconds double_click_time() override;

  GApplication* application_;  // not owned; outlives the platform
  PlatformSetup setup_;
  std::shared_ptr<PageHooks> hooks_;
  std::thread::id main_thread_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<PopoverWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<SniItem>, std::less<>> tray_items_;
  unsigned next_item_serial_ = 2;  // 1 is the program's own item
  std::shared_ptr<SniBus> page_item_bus_;  // opened with the page's first item
  std::shared_ptr<std::atomic<bool>> loop_ended_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> exit_code_{0};
  std::mutex restart_mutex_;
  std::optional<std::string> restart_program_;
  std::weak_ptr<SniItem> main_item_;
  std::unique_ptr<XEmbedIcon> xembed_;
  TrayItemOptions main_options_;
  bool unseen_reported_ = false;
  bool seen_ = false;  // a tray has shown the item at some time
};

}  // namespace tessary::platform::gtk
