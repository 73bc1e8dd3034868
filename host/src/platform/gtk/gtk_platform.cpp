/*
 * The GTK back end of the platform. It keeps the popover windows and menu-bar items in maps
 * guarded by registry_mutex_, and it creates the web context once, when the first window is made.
 * post_to_main, run_later and run_on_main_thread move work from any thread onto the default GLib
 * main context. The program's own tray item is watched: when no StatusNotifier watcher takes it on
 * X11, an XEmbed icon is offered, and on_unseen runs at most once if the item cannot show at all.
 * request_restart records the program file and asks the loop to quit, and
 * start_again_if_requested, called afterwards, gives up the bus name and spawns that file.
 */
#include "platform/gtk/gtk_platform.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <utility>

#include "platform/gtk/gtk_log.h"
#include "platform/gtk/layer_shell.h"
#include "platform/gtk/native_menu.h"
#include "platform/gtk/x11_display.h"
#include "tray/icon_contrast.h"
#include "update/update_install.h"

namespace tessary::platform::gtk {
namespace {

// Runs `task` once on the main loop when `source` (an idle or timeout source) fires.
void attach_once(GSource* source, std::function<void()> task) {
  // The task is boxed on the heap so the C callback can carry it. Because the callback returns
  // G_SOURCE_REMOVE, the source fires once and the destroy notify then deletes the box.
  auto* boxed = new std::function<void()>(std::move(task));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // After attaching, the main context holds its own reference, so dropping ours keeps the source
  // alive until it has fired.
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// An idle source runs the task on a later main-loop iteration, at the default priority attach_once
// sets.
void run_posted(std::function<void()> task) { attach_once(g_idle_source_new(), std::move(task)); }

// The program file this process started from: after an update it holds the
// new program.
Result<std::string> program_file() {
  // Directories and non-executable files are rejected here, so a restart fails with a message
  // while the process is still running rather than after it exits.
  auto program = update::running_program_file();
  if (!program) return make_error(program.error());
  const std::string path = program.value().string();
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE) ||
      g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    return make_error("couldn't restart: the program file " + path + " is missing or not executable");
  }
  return path;
}

}  // namespace

GtkPlatform::GtkPlatform(GApplication* application, PlatformSetup setup,
                         std::shared_ptr<PageHooks> hooks)
    : application_(application),
      setup_(std::move(setup)),
      hooks_(std::move(hooks)),
      main_thread_(std::this_thread::get_id()) {}

// Marking the loop as ended lets callers waiting in run_on_main_thread notice within one 200 ms
// wait and return an error.
GtkPlatform::~GtkPlatform() { mark_loop_ended(); }

void GtkPlatform::mark_loop_ended() { loop_ended_->store(true); }

void GtkPlatform::post_to_main(std::function<void()> task) {
  // On the main thread the task runs immediately, before post_to_main returns. From any other
  // thread it is queued and runs later.
  if (std::this_thread::get_id() == main_thread_) {
    task();
    return;
  }
  run_posted(std::move(task));
}

void GtkPlatform::run_later(std::chrono::milliseconds delay, std::function<void()> task) {
  // The delay is handed to GLib as a whole number of milliseconds.
  attach_once(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(task));
}

Result<std::shared_ptr<PopoverWindow>> GtkPlatform::create_window(
    const WindowDeclaration& declaration) {
  // If creating the context fails, web_context_ stays empty and the next create_window tries
  // again.
  if (!web_context_) {
    auto context = create_web_context(setup_.web, hooks_);
    if (!context) return make_error(context.error());
    web_context_ = std::move(context.value());
  }
  auto created =
      PopoverWindow::create(declaration, web_context_.get(), setup_.bridge_script, hooks_);
  // A window that fails to build is never put in the registry.
  if (!created) return created;
  std::lock_guard lock(registry_mutex_);
  // A second window with the same label replaces the earlier entry in the map.
  windows_[declaration.label] = created.value();
  return created;
}

std::shared_ptr<PopoverWindow> GtkPlatform::popover_window(std::string_view label) {
  std::lock_guard lock(registry_mutex_);
  auto found = windows_.find(label);
  return found != windows_.end() ? found->second : nullptr;
}

std::vector<std::string> GtkPlatform::window_labels() {
  std::lock_guard lock(registry_mutex_);
  std::vector<std::string> labels;
  for (const auto& entry : windows_) labels.push_back(entry.first);
  return labels;
}

std::shared_ptr<Window> GtkPlatform::window(std::string_view label) { return popover_window(label); }

std::shared_ptr<TrayItem> GtkPlatform::tray_item(std::string_view id) {
  std::lock_guard lock(registry_mutex_);
  auto found = tray_items_.find(id);
  return found != tray_items_.end() ? found->second : nullptr;
}

Result<std::shared_ptr<TrayItem>> GtkPlatform::create_tray_item(TrayItemOptions options) {
  GDBusConnection* connection = g_application_get_dbus_connection(application_);
  GObjectPtr<GDBusConnection> own_connection;
  if (connection == nullptr) {
    GError* raw_error = nullptr;
    own_connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!own_connection) {
      return make_error("no session bus for the menu-bar item: " + error_text(error.get()));
    }
    connection = own_connection.get();
  }
  // The id and a copy of the options are taken before options is moved into the item. The copy
  // goes on to watch_tray_presence.
  const std::string id = options.id;
  SniIdentity identity{setup_.app_id, setup_.display_name, setup_.icon_name,
                       setup_.icon_theme_path};
  TrayItemOptions kept = options;
  auto item = std::make_shared<SniItem>(connection, std::move(options), std::move(identity));
  // The item is registered only once start succeeds.
  if (auto started = item->start(); !started) return make_error(started.error());
  {
    std::lock_guard lock(registry_mutex_);
    tray_items_[id] = item;
  }
  watch_tray_presence(item, std::move(kept));
  return std::shared_ptr<TrayItem>(item);
}

// Remembers this item weakly as the program's main item. Adds the icon theme path to GTK's default
// icon theme so that theme also searches it. Re-judges presence whenever the item reports a
// change.
void GtkPlatform::watch_tray_presence(std::shared_ptr<SniItem> item, TrayItemOptions options) {
  main_item_ = item;
  main_options_ = std::move(options);
  if (!setup_.icon_theme_path.empty()) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), setup_.icon_theme_path.c_str());
  }
  item->on_change([this] { on_tray_presence_change(); });
}

void GtkPlatform::on_tray_presence_change() {
  auto item = main_item_.lock();
  if (!item) return;
  // registered() is an optional bool. Here only an engaged true counts as registered.
  const bool registered = item->registered() == true;
  // Told either way, and no watcher is taking the item now.
  const bool no_watcher = item->registered().has_value() && !registered && !item->watcher_pending();
  if (no_watcher && !xembed_) {
    // XEmbed trays live on X11 only.
    GdkDisplay* display = gdk_display_get_default();
    // The fallback is offered only when the default display's type name is GdkX11Display, and only
    // once, because xembed_ is then set.
    if (display != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0) {
      log(LogLevel::Info, "tray", "no status notifier watcher: offering the item to an XEmbed tray");
      xembed_ = std::make_unique<XEmbedIcon>(*item, setup_.icon_name,
                                             tray::panel_safe_template(main_options_.icon_rgba, main_options_.icon_width),
                                             main_options_.icon_width, main_options_.icon_height,
                                             setup_.display_name, [this] { on_tray_presence_change(); });
    }
  }
  if (xembed_) {
    // The XEmbed icon shows only while the StatusNotifier item is not registered, so the item
    // never appears twice.
    xembed_->set_visible(!registered);
    xembed_->refresh();
  }
  const bool embedded = xembed_ && xembed_->embedded();
  // seen_ never goes back to false: once the item has shown, it is never reported as unseen.
  seen_ = seen_ || registered || embedded;
  // Judged on what is there, not on time: a watcher that answers late (a
  // loaded machine) or an XEmbed tray still embedding will show the item.
  const bool may_yet_show = !no_watcher || (xembed_ && x11_tray_manager_present());
  // On Wayland with no watcher answering, xembed_ is never made, so may_yet_show is false and
  // on_unseen runs, unless the item was seen, was already reported or the program started at
  // login.
  if (seen_ || may_yet_show || unseen_reported_ || setup_.started_at_login) return;
  unseen_reported_ = true;
  if (main_options_.on_unseen) main_options_.on_unseen();
}

std::chrono::milliseconds GtkPlatform::double_click_time() {
  // If GTK has no settings object, 400 ms is used.
  gint time_ms = 400;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-double-click-time", &time_ms, nullptr);
  }
  return std::chrono::milliseconds(time_ms);
}

Result<std::shared_ptr<PageTrayItem>> GtkPlatform::create_page_tray_item(TrayItemOptions options) {
  {
    std::lock_guard lock(registry_mutex_);
    // Rejects an id already held by any item, the program's own item included.
    if (tray_items_.count(options.id) != 0) {
      return make_error("a menu-bar item with id `" + options.id + "` already exists");
    }
  }
  // One connection for all of them: each would otherwise cost the process
  // file descriptors of its own.
  if (!page_item_bus_ || page_item_bus_->closed()) {
    auto bus = SniBus::connect();
    if (!bus) return Error{bus.error()};
    page_item_bus_ = std::move(bus.value());
  }
  const std::string id = options.id;
  SniIdentity identity{id, setup_.display_name, setup_.icon_name, setup_.icon_theme_path, true};
  auto item = std::make_shared<SniItem>(page_item_bus_, std::move(options), std::move(identity),
                                        next_item_serial_++);
  if (auto started = item->start(); !started) return make_error(started.error());
  std::lock_guard lock(registry_mutex_);
  tray_items_[id] = item;
  return std::shared_ptr<PageTrayItem>(std::move(item));
}

bool GtkPlatform::remove_tray_item(std::string_view id) {
  std::shared_ptr<SniItem> removed;
  {
    std::lock_guard lock(registry_mutex_);
    auto found = tray_items_.find(id);
    // The program's own item stays for the life of the process.
    if (found == tray_items_.end() || found->second == main_item_.lock()) return false;
    removed = std::move(found->second);
    tray_items_.erase(found);
  }
  // The item has already been erased, and stop runs outside the lock.
  removed->stop();
  return true;
}

Status GtkPlatform::run_on_main_thread(std::function<Status()> task) {
  // On the main thread the task runs directly: blocking here would keep the loop from ever running
  // the posted task.
  if (std::this_thread::get_id() == main_thread_) return task();
  if (loop_ended_->load()) return make_error("the event loop has ended");

  struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    Status result;
  };
  // Pending is shared with the posted task, so the task can still store its result after the
  // caller has returned on loop end.
  auto pending = std::make_shared<Pending>();
  run_posted([pending, task = std::move(task)] {
    Status result = task();
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(result);
    pending->done = true;
    pending->changed.notify_all();
  });
  // The lock is released while waiting, so the task can take it to store its result and notify.
  std::unique_lock lock(pending->mutex);
  // Re-check now and then: a loop that ends never runs the task.
  while (!pending->changed.wait_for(lock, std::chrono::milliseconds(200),
                                    [&] { return pending->done; })) {
    if (loop_ended_->load()) return make_error("the event loop has ended");
  }
  return std::move(pending->result);
}

void GtkPlatform::emit_event(std::string_view window_label, std::string_view event,
                             std::string_view payload_json) {
  // The event name is encoded as a JSON string, so quotes in it are escaped, but the payload is
  // pasted in as given and must already be JSON. For event "ready" with payload {}, the script
  // calls dispatch("ready",{}). It does nothing when the page has no __TESSARY_IPC__.
  std::string script = "window.__TESSARY_IPC__&&window.__TESSARY_IPC__.dispatch(" +
                       nlohmann::json(std::string(event)).dump() + "," +
                       std::string(payload_json) + ");";
  post_to_main([this, label = std::string(window_label), script = std::move(script)] {
    // The window is looked up when the task runs, so an event for a window that has gone in the
    // meantime is dropped.
    if (auto target = popover_window(label)) target->evaluate(script);
  });
}

Status GtkPlatform::request_exit(int code) {
  // The code is stored before the quit is posted, so it is in place by the time the loop stops.
  exit_code_.store(code);
  post_to_main([this] { g_application_quit(application_); });
  return {};
}

Status GtkPlatform::request_restart() {
  auto program = program_file();
  // The program file is checked before exit is asked for, so a failed check leaves the process
  // running.
  if (!program) return make_error(program.error());
  {
    std::lock_guard lock(restart_mutex_);
    restart_program_ = std::move(program.value());
  }
  return request_exit(0);
}

Status GtkPlatform::start_again_if_requested() {
  std::optional<std::string> program;
  {
    std::lock_guard lock(restart_mutex_);
    program = restart_program_;
  }
  // With no restart requested this does nothing and succeeds.
  if (!program) return {};
  // The new process must become the primary instance, not hand its command
  // line to this one: give the name up and wait until the bus confirms.
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr bus_error(raw_error);
  if (connection) {
    raw_error = nullptr;
    // ReleaseName waits up to 5000 ms. A failure is only logged, and the new process is spawned
    // anyway.
    GVariant* released = g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", setup_.app_id.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw_error);
    GErrorPtr release_error(raw_error);
    if (released == nullptr) {
      log(LogLevel::Warn, "tessary_vodivuved", "couldn't give up the application name before restarting: " +
                                        error_text(release_error.get()));
    } else {
      g_variant_unref(released);
    }
  }
  // Started without this process's arguments: links it was launched with
  // were handled already.
  gchar* argv[] = {program->data(), nullptr};
  raw_error = nullptr;
  // Spawned with the inherited working directory and environment. The new process is not waited
  // for.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return make_error("couldn't restart " + *program + ": " + error_text(error.get()));
  }
  log(LogLevel::Info, "tessary_vodivuved", "restarted as a new process of " + *program);
  return {};
}

Status GtkPlatform::open_url(std::string_view url) {
  const std::string text(url);
  GError* raw_error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return make_error(error_text(error.get(), "couldn't open the address"));
  }
  return {};
}

std::optional<TrayRect> GtkPlatform::pointer_position() { return gtk::pointer_position(); }

void GtkPlatform::locate_pointer(std::function<void(std::optional<TrayRect>)> done) {
  // A fresh position is answered at once. A stale one goes to probe_pointer, which calls done
  // later.
  if (!pointer_is_stale()) {
    done(gtk::pointer_position());
    return;
  }
  probe_pointer(std::move(done));
}

std::vector<MonitorArea> GtkPlatform::monitors() { return monitor_work_areas(); }

void GtkPlatform::popup_menu(std::string_view window_label, std::vector<MenuItem> items,
                             std::function<void(MenuChoice)> done) {
  // An empty label shows the menu with no anchor window.
  if (window_label.empty()) {
    popup_native_menu(nullptr, std::move(items), std::move(done));
    return;
  }
  // An unknown label reports an error through done, and no menu is shown.
  auto anchor = popover_window(window_label);
  if (!anchor) {
    done(make_error("window " + std::string(window_label) + " not found"));
    return;
  }
  popup_native_menu(std::move(anchor), std::move(items), std::move(done));
}

}  // namespace tessary::platform::gtk
