#include "platform/gtk/gtk_operations.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/json_value.h"

namespace tessary::platform::gtk {
namespace {

using shell::Invocation;
using shell::Json;
using shell::Reply;
using shell::Respond;

Error invalid(const Invocation& call, std::string_view key, std::string_view detail) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.command +
               "`: " + std::string(detail)};
}

const Json* arg(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto found = call.args.find(std::string(key));
  return found == call.args.end() ? nullptr : &*found;
}

Result<std::uint64_t> rid_arg(const Invocation& call) {
  const Json* value = arg(call, "rid");
  if (value == nullptr) return invalid(call, "rid", "missing field `rid`");
  if (!value->is_number_unsigned()) {
    return invalid(call, "rid", "invalid type: " + shell::describe_value(*value) + ", expected u32");
  }
  return value->get<std::uint64_t>();
}

Result<std::vector<MenuItem>> menu_items_arg(const Invocation& call) {
  const Json* value = arg(call, "items");
  if (value == nullptr || value->is_null()) return std::vector<MenuItem>{};
  if (!value->is_array()) {
    return invalid(call, "items", "invalid type: " + shell::describe_value(*value) + ", expected a sequence");
  }
  std::vector<MenuItem> items;
  for (const Json& entry : *value) {
    if (!entry.is_object()) return invalid(call, "items", "each item must be a map");
    MenuItem item;
    if (entry.value("separator", false)) {
      item.separator = true;
    } else {
      auto id = entry.find("id");
      auto text = entry.find("text");
      if (id == entry.end() || !id->is_string()) return invalid(call, "items", "missing field `id`");
      if (text == entry.end() || !text->is_string()) {
        return invalid(call, "items", "missing field `text`");
      }
      item.id = id->get<std::string>();
      item.text = text->get<std::string>();
      auto enabled = entry.find("enabled");
      item.enabled = enabled == entry.end() || !enabled->is_boolean() || enabled->get<bool>();
    }
    items.push_back(std::move(item));
  }
  return items;
}

Json item_json(const MenuItem& item) {
  if (item.separator) return Json{{"separator", true}};
  return Json{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}};
}

// Menus the page built, by resource id, until it closes them.
class MenuTable {
 public:
  std::uint64_t add(std::vector<MenuItem> items) {
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_rid_++;
    menus_[rid] = std::move(items);
    return rid;
  }
  std::optional<std::vector<MenuItem>> get(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto found = menus_.find(rid);
    if (found == menus_.end()) return std::nullopt;
    return found->second;
  }
  bool append(std::uint64_t rid, std::vector<MenuItem> items) {
    std::lock_guard lock(mutex_);
    auto found = menus_.find(rid);
    if (found == menus_.end()) return false;
    for (auto& item : items) found->second.push_back(std::move(item));
    return true;
  }
  bool remove(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return menus_.erase(rid) > 0;
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::vector<MenuItem>> menus_;
};

Error no_resource(std::uint64_t rid) {
  return Error{"resource id " + std::to_string(rid) + " is invalid"};
}

// --- window and web view queries --------------------------------------------

Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return Json(nullptr);
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model != nullptr ? Json(model) : Json(nullptr)},
              {"size", size_json(geometry.width * scale, geometry.height * scale)},
              {"position", point_json(geometry.x * scale, geometry.y * scale)},
              {"scaleFactor", scale},
              {"workArea",
               {{"position", point_json(work.x * scale, work.y * scale)},
                {"size", size_json(work.width * scale, work.height * scale)}}}};
}

std::shared_ptr<PopoverWindow> target_window(GtkPlatform& platform, const Invocation& call) {
  std::string label = call.caller.window_label;
  if (const Json* named = arg(call, "label"); named != nullptr && named->is_string()) {
    label = named->get<std::string>();
  }
  return platform.popover_window(label);
}

using WindowQuery = std::function<Reply(PopoverWindow&, GtkWindow*)>;

void add_window_query(shell::CommandBridge& bridge, GtkPlatform& platform, const std::string& op,
                      WindowQuery query) {
  bridge.add_operation("window." + op,
                       shell::SyncHandler([&platform, query, op](const Invocation& call) -> Reply {
                         auto window = target_window(platform, call);
                         if (!window) return Error{"window not found"};
                         return query(*window, GTK_WINDOW(window->widget()));
                       }));
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
}

void register_window_queries(shell::CommandBridge& bridge, GtkPlatform& platform) {
  bridge.add_operation("window.get_all_windows",
                       shell::SyncHandler([&platform](const Invocation&) -> Reply {
                         Json labels = Json::array();
                         for (const auto& label : platform.window_labels()) labels.push_back(label);
                         return labels;
                       }));
  const auto scale = [](GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); };
  add_window_query(bridge, platform, "scale_factor",
                   [scale](PopoverWindow&, GtkWindow* w) -> Reply { return Json(scale(w)); });
  const WindowQuery position = [scale](PopoverWindow&, GtkWindow* w) -> Reply {
    int x = 0;
    int y = 0;
    gtk_window_get_position(w, &x, &y);
    return point_json(x * scale(w), y * scale(w));
  };
  add_window_query(bridge, platform, "inner_position", position);
  add_window_query(bridge, platform, "outer_position", position);
  const WindowQuery size = [scale](PopoverWindow&, GtkWindow* w) -> Reply {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width * scale(w), height * scale(w));
  };
  add_window_query(bridge, platform, "inner_size", size);
  add_window_query(bridge, platform, "outer_size", size);
  const auto state_flag = [](GdkWindowState flag) {
    return WindowQuery([flag](PopoverWindow&, GtkWindow* w) -> Reply {
      return Json((window_state(w) & flag) != 0);
    });
  };
  add_window_query(bridge, platform, "is_fullscreen", state_flag(GDK_WINDOW_STATE_FULLSCREEN));
  add_window_query(bridge, platform, "is_minimized", state_flag(GDK_WINDOW_STATE_ICONIFIED));
  add_window_query(bridge, platform, "is_maximized", state_flag(GDK_WINDOW_STATE_MAXIMIZED));
  add_window_query(bridge, platform, "is_focused", [](PopoverWindow&, GtkWindow* w) -> Reply {
    return Json(gtk_window_is_active(w) != FALSE);
  });
  add_window_query(bridge, platform, "is_decorated", [](PopoverWindow&, GtkWindow* w) -> Reply {
    return Json(gtk_window_get_decorated(w) != FALSE);
  });
  add_window_query(bridge, platform, "is_resizable", [](PopoverWindow&, GtkWindow* w) -> Reply {
    return Json(gtk_window_get_resizable(w) != FALSE);
  });
  // GTK has no per-window switches for these; the window manager offers them.
  add_window_query(bridge, platform, "is_maximizable",
                   [](PopoverWindow&, GtkWindow*) -> Reply { return Json(true); });
  add_window_query(bridge, platform, "is_minimizable",
                   [](PopoverWindow&, GtkWindow*) -> Reply { return Json(true); });
  add_window_query(bridge, platform, "is_closable", [](PopoverWindow&, GtkWindow* w) -> Reply {
    return Json(gtk_window_get_deletable(w) != FALSE);
  });
  add_window_query(bridge, platform, "is_visible", [](PopoverWindow&, GtkWindow* w) -> Reply {
    return Json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE);
  });
  add_window_query(bridge, platform, "is_enabled", [](PopoverWindow&, GtkWindow* w) -> Reply {
    return Json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE);
  });
  add_window_query(bridge, platform, "is_always_on_top", [](PopoverWindow& window, GtkWindow*) -> Reply {
    return Json(window.keep_above());
  });
  add_window_query(bridge, platform, "title", [](PopoverWindow&, GtkWindow* w) -> Reply {
    const char* title = gtk_window_get_title(w);
    return Json(title != nullptr ? title : "");
  });
  add_window_query(bridge, platform, "current_monitor", [](PopoverWindow&, GtkWindow* w) -> Reply {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    return monitor_json(gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window)
                                              : nullptr);
  });
  add_window_query(bridge, platform, "primary_monitor", [](PopoverWindow&, GtkWindow* w) -> Reply {
    return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w))));
  });
  add_window_query(bridge, platform, "available_monitors", [](PopoverWindow&, GtkWindow* w) -> Reply {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    Json monitors = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  });
  bridge.add_operation(
      "window.monitor_from_point", shell::SyncHandler([&platform](const Invocation& call) -> Reply {
        const Json* x = arg(call, "x");
        const Json* y = arg(call, "y");
        if (x == nullptr || !x->is_number()) return invalid(call, "x", "missing field `x`");
        if (y == nullptr || !y->is_number()) return invalid(call, "y", "missing field `y`");
        auto window = target_window(platform, call);
        if (!window) return Error{"window not found"};
        GdkDisplay* display = gtk_widget_get_display(window->widget());
        const int factor = gtk_widget_get_scale_factor(window->widget());
        // Only a monitor that really holds the point answers.
        const int px = static_cast<int>(x->get<double>()) / factor;
        const int py = static_cast<int>(y->get<double>()) / factor;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          GdkMonitor* monitor = gdk_display_get_monitor(display, i);
          GdkRectangle geometry;
          gdk_monitor_get_geometry(monitor, &geometry);
          if (px >= geometry.x && px < geometry.x + geometry.width && py >= geometry.y &&
              py < geometry.y + geometry.height) {
            return monitor_json(monitor);
          }
        }
        return Json(nullptr);
      }));
  add_window_query(bridge, platform, "cursor_position", [](PopoverWindow&, GtkWindow* w) -> Reply {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return Error{"no pointer device"};
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int factor = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return point_json(x * factor, y * factor);
  });
  add_window_query(bridge, platform, "theme", [](PopoverWindow&, GtkWindow*) -> Reply {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    const bool dark = prefer_dark || (theme_name != nullptr && g_str_has_suffix(theme_name, "-dark"));
    g_free(theme_name);
    return Json(dark ? "dark" : "light");
  });
  const WindowQuery unsupported = [](PopoverWindow&, GtkWindow*) -> Reply {
    return Error{"not supported on this platform"};
  };
  add_window_query(bridge, platform, "activity_name", unsupported);
  add_window_query(bridge, platform, "scene_identifier", unsupported);
  // The popover cannot be resized, so there is nothing to maximise.
  add_window_query(bridge, platform, "internal_toggle_maximize",
                   [](PopoverWindow&, GtkWindow*) -> Reply { return Json(nullptr); });
}

void register_webview_queries(shell::CommandBridge& bridge, GtkPlatform& platform) {
  bridge.add_operation("webview.get_all_webviews",
                       shell::SyncHandler([&platform](const Invocation&) -> Reply {
                         Json views = Json::array();
                         for (const auto& label : platform.window_labels()) {
                           views.push_back(Json{{"label", label}, {"windowLabel", label}});
                         }
                         return views;
                       }));
  // The web view's allocation in physical pixels, or why there is none.
  const auto view_area = [&platform](const Invocation& call) -> Result<GtkAllocation> {
    auto window = target_window(platform, call);
    if (!window) return Error{"webview not found"};
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(window->web_view()), &allocation);
    const int scale = gtk_widget_get_scale_factor(window->widget());
    return GtkAllocation{allocation.x * scale, allocation.y * scale, allocation.width * scale,
                         allocation.height * scale};
  };
  bridge.add_operation("webview.webview_position",
                       shell::SyncHandler([view_area](const Invocation& call) -> Reply {
                         auto area = view_area(call);
                         if (!area) return Error{area.error()};
                         return point_json(area.value().x, area.value().y);
                       }));
  bridge.add_operation("webview.webview_size",
                       shell::SyncHandler([view_area](const Invocation& call) -> Reply {
                         auto area = view_area(call);
                         if (!area) return Error{area.error()};
                         return size_json(area.value().width, area.value().height);
                       }));
  // Developer tools are switched off in the shipped program.
  bridge.add_operation("webview.internal_toggle_devtools",
                       shell::SyncHandler([](const Invocation&) -> Reply { return Json(nullptr); }));
}

}  // namespace

void register_platform_operations(shell::CommandBridge& bridge, GtkPlatform& platform) {
  auto menus = std::make_shared<MenuTable>();
  bridge.add_operation("menu.new", shell::SyncHandler([menus](const Invocation& call) -> Reply {
                         auto items = menu_items_arg(call);
                         if (!items) return Error{items.error()};
                         return Json(menus->add(std::move(items.value())));
                       }));
  bridge.add_operation("menu.append", shell::SyncHandler([menus](const Invocation& call) -> Reply {
                         auto rid = rid_arg(call);
                         if (!rid) return Error{rid.error()};
                         auto items = menu_items_arg(call);
                         if (!items) return Error{items.error()};
                         if (!menus->append(rid.value(), std::move(items.value()))) {
                           return no_resource(rid.value());
                         }
                         return Json(nullptr);
                       }));
  bridge.add_operation("menu.items", shell::SyncHandler([menus](const Invocation& call) -> Reply {
                         auto rid = rid_arg(call);
                         if (!rid) return Error{rid.error()};
                         auto items = menus->get(rid.value());
                         if (!items) return no_resource(rid.value());
                         Json list = Json::array();
                         for (const auto& item : *items) list.push_back(item_json(item));
                         return list;
                       }));
  bridge.add_operation(
      "menu.popup",
      shell::AsyncHandler([menus, &platform](const Invocation& call, Respond respond) {
        auto rid = rid_arg(call);
        if (!rid) return respond(Error{rid.error()});
        auto items = menus->get(rid.value());
        if (!items) return respond(no_resource(rid.value()));
        platform.popup_menu(call.caller.window_label, std::move(*items),
                            [respond](MenuChoice choice) {
                              if (!choice) return respond(Error{choice.error()});
                              const auto& chosen = choice.value();
                              respond(chosen ? Json(*chosen) : Json(nullptr));
                            });
      }));
  bridge.add_operation("resources.close", shell::SyncHandler([menus](const Invocation& call) -> Reply {
                         auto rid = rid_arg(call);
                         if (!rid) return Error{rid.error()};
                         if (!menus->remove(rid.value())) return no_resource(rid.value());
                         return Json(nullptr);
                       }));
  bridge.add_operation("tray.get_by_id", shell::SyncHandler([&platform](const Invocation& call) -> Reply {
                         const Json* id = arg(call, "id");
                         if (id == nullptr || !id->is_string()) {
                           return invalid(call, "id", "missing field `id`");
                         }
                         auto item = platform.tray_item(id->get<std::string>());
                         return item ? Json(item->id()) : Json(nullptr);
                       }));
  register_window_queries(bridge, platform);
  register_webview_queries(bridge, platform);
}

}  // namespace tessary::platform::gtk
