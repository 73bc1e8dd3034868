#include "platform/gtk/gtk_platform.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <utility>

#include "platform/gtk/gtk_log.h"
#include "platform/gtk/native_menu.h"

namespace tessary::platform::gtk {
namespace {

void run_posted(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

GtkPlatform::GtkPlatform(GApplication* application, PlatformSetup setup,
                         std::shared_ptr<PageHooks> hooks)
    : application_(application),
      setup_(std::move(setup)),
      hooks_(std::move(hooks)),
      main_thread_(std::this_thread::get_id()) {}

GtkPlatform::~GtkPlatform() { mark_loop_ended(); }

void GtkPlatform::mark_loop_ended() { loop_ended_->store(true); }

void GtkPlatform::post_to_main(std::function<void()> task) {
  if (std::this_thread::get_id() == main_thread_) {
    task();
    return;
  }
  run_posted(std::move(task));
}

Result<std::shared_ptr<PopoverWindow>> GtkPlatform::create_window(
    const WindowDeclaration& declaration) {
  if (!web_context_) {
    auto context = create_web_context(setup_.web, hooks_);
    if (!context) return make_error(context.error());
    web_context_ = std::move(context.value());
  }
  auto created =
      PopoverWindow::create(declaration, web_context_.get(), setup_.bridge_script, hooks_);
  if (!created) return created;
  std::lock_guard lock(registry_mutex_);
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
  const std::string id = options.id;
  SniIdentity identity{setup_.app_id, setup_.display_name, setup_.icon_name,
                       setup_.icon_theme_path};
  auto item = std::make_shared<SniItem>(connection, std::move(options), std::move(identity));
  if (auto started = item->start(); !started) return make_error(started.error());
  std::lock_guard lock(registry_mutex_);
  tray_items_[id] = item;
  return std::shared_ptr<TrayItem>(item);
}

Result<std::shared_ptr<SniItem>> GtkPlatform::create_extra_tray_item(TrayItemOptions options) {
  {
    std::lock_guard lock(registry_mutex_);
    if (tray_items_.count(options.id) != 0) {
      return make_error("a menu-bar item with id `" + options.id + "` already exists");
    }
  }
  GError* raw_error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr address_error(raw_error);
  if (!address) return make_error("no session bus for the menu-bar item: " + error_text(address_error.get()));
  raw_error = nullptr;
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  GErrorPtr connect_error(raw_error);
  if (!connection) return make_error("no session bus for the menu-bar item: " + error_text(connect_error.get()));
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  const std::string id = options.id;
  SniIdentity identity{id, setup_.display_name, setup_.icon_name, setup_.icon_theme_path, true};
  auto item = std::make_shared<SniItem>(connection.get(), std::move(options), std::move(identity),
                                        next_item_serial_++, true);
  if (auto started = item->start(); !started) return make_error(started.error());
  std::lock_guard lock(registry_mutex_);
  tray_items_[id] = item;
  return item;
}

bool GtkPlatform::remove_tray_item(std::string_view id) {
  std::shared_ptr<SniItem> removed;
  {
    std::lock_guard lock(registry_mutex_);
    auto found = tray_items_.find(id);
    if (found == tray_items_.end()) return false;
    removed = std::move(found->second);
    tray_items_.erase(found);
  }
  removed->stop();
  return true;
}

Status GtkPlatform::run_on_main_thread(std::function<Status()> task) {
  if (std::this_thread::get_id() == main_thread_) return task();
  if (loop_ended_->load()) return make_error("the event loop has ended");

  struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    Status result;
  };
  auto pending = std::make_shared<Pending>();
  run_posted([pending, task = std::move(task)] {
    Status result = task();
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(result);
    pending->done = true;
    pending->changed.notify_all();
  });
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
  std::string script = "window.__TESSARY_IPC__&&window.__TESSARY_IPC__.dispatch(" +
                       nlohmann::json(std::string(event)).dump() + "," +
                       std::string(payload_json) + ");";
  post_to_main([this, label = std::string(window_label), script = std::move(script)] {
    if (auto target = popover_window(label)) target->evaluate(script);
  });
}

Status GtkPlatform::request_exit(int code) {
  exit_code_.store(code);
  post_to_main([this] { g_application_quit(application_); });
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

void GtkPlatform::popup_menu(std::string_view window_label, std::vector<MenuItem> items,
                             std::function<void(MenuChoice)> done) {
  auto anchor = popover_window(window_label);
  if (!anchor) {
    done(make_error("window " + std::string(window_label) + " not found"));
    return;
  }
  popup_native_menu(std::move(anchor), std::move(items), std::move(done));
}

}  // namespace tessary::platform::gtk
