// The host application: assembles the core (state registry, command bridge,
// events, deep links, facilities) with the GTK platform, runs GLib's main loop
// as a single-instance GtkApplication, and runs the start-up hook.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/away_setup.h"
#include "bridge/command_bridge.h"
#include "bridge/events.h"
#include "bridge/state_registry.h"
#include "commands/core_operations.h"
#include "commands/host_commands.h"
#include "config/bundle.h"
#include "platform/gtk/glib_util.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/soup_transport.h"
#include "system/deep_link.h"
#include "tray/positioner.h"
#include "tray/tray.h"
#include "update/updater.h"

namespace tessary::app {

class Application {
 public:
  explicit Application(const config::Bundle& bundle);
  // Runs the main loop; answers the process exit code.
  int run(int argc, char** argv);

  // Test builds only: called once the platform and the popover window exist.
  using TestHook = std::function<void(platform::gtk::GtkPlatform&)>;
  static TestHook& test_hook();

 private:
  static void on_startup(GApplication* application, gpointer self);
  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                             gpointer self);
  static void on_shutdown(GApplication* application, gpointer self);

  void start();
  Status create_windows();
  // create_windows and the test hook, the first time only.
  void create_windows_once();
  bool windows_started_ = false;
  // Started by the autostart entry: nothing shows unless the user asks.
  bool started_at_login_ = false;
  Status setup_host();
  void create_updater();
  void wire_page_hooks();

  const config::Bundle& bundle_;
  platform::gtk::GObjectPtr<GtkApplication> gtk_app_;
  std::shared_ptr<platform::gtk::PageHooks> hooks_;
  std::unique_ptr<platform::gtk::GtkPlatform> platform_;
  shell::StateRegistry states_;
  facilities::Positioner positioner_;
  std::unique_ptr<tray::TrayContext> tray_;
  std::unique_ptr<shell::CommandBridge> bridge_;
  std::unique_ptr<shell::EventHub> events_;
  std::unique_ptr<facilities::DeepLinks> deep_links_;
  std::unique_ptr<shell::CoreServices> services_;
  std::unique_ptr<shell::HostCommandContext> commands_;
  platform::gtk::SoupTransport update_transport_;
  std::unique_ptr<update::Updater> updater_;
  std::shared_ptr<shell::ResourceTable> resources_ = std::make_shared<shell::ResourceTable>();
  std::unique_ptr<AwayFeatures> away_;
};

// Ends start-up: the message on standard error and in the log, failure status.
[[noreturn]] void fatal(const std::string& message);

}  // namespace tessary::app
