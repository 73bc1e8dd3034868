/*
 * Registers the platform's bridge operations. register_platform_operations hands menus, images,
 * tray items and the opener to their own registrars, then adds the window.* and webview.* queries
 * defined here. Most window queries go through add_window_query, which finds the window by the
 * call's label, answers "window not found" when there is none, and otherwise runs a query lambda
 * on the PopoverWindow and its GtkWindow. Positions, sizes and monitor areas are multiplied by the
 * GTK scale factor, so the page receives physical pixels.
 */
#include "platform/gtk/gtk_operations.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/json_value.h"
#include "bridge/resource_table.h"
#include "commands/tray_operations.h"
#include "platform/gtk/image_operations.h"
#include "platform/gtk/menu_operations.h"
#include "platform/gtk/opener_operations.h"
#include "bridge/operation_args.h"

namespace tessary::platform::gtk {
namespace {

using shell::Invocation;
using shell::Json;
using shell::Reply;
using shell::Respond;
namespace args = shell::args;

// --- window and web view queries --------------------------------------------

Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }
// size_json and point_json fix the key names ("width"/"height", "x"/"y") that every size and
// position answer uses.
Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// A null monitor gives JSON null. Logical GDK rectangles are scaled: a 1280x800 monitor at scale 2
// reports a size of 2560x1600. The name is the monitor's model string, or null when GDK has none.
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

// Returns null when no popover window has the label named in the call.
std::shared_ptr<PopoverWindow> target_window(GtkPlatform& platform, const Invocation& call) {
  return platform.popover_window(args::window_label(call));
}

using WindowQuery = std::function<Reply(PopoverWindow&, GtkWindow*)>;

// The operation is registered as "window." + op. The handler copies query and op and keeps
// platform by reference, so the platform must outlive the bridge.
void add_window_query(shell::CommandBridge& bridge, GtkPlatform& platform, const std::string& op,
                      WindowQuery query) {
  bridge.add_operation("window." + op,
                       shell::SyncHandler([&platform, query, op](const Invocation& call) -> Reply {
                         auto window = target_window(platform, call);
                         if (!window) return Error{"window not found"};
                         return query(*window, GTK_WINDOW(window->widget()));
                       }));
}

// A window with no GdkWindow yet reports an empty state, so every flag query answers false for it.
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
  // inner_position and outer_position share this one reading, so both operations answer the same
  // scaled value from gtk_window_get_position.
  const WindowQuery position = [scale](PopoverWindow&, GtkWindow* w) -> Reply {
    int x = 0;
    int y = 0;
    gtk_window_get_position(w, &x, &y);
    return point_json(x * scale(w), y * scale(w));
  };
  add_window_query(bridge, platform, "inner_position", position);
  add_window_query(bridge, platform, "outer_position", position);
  // inner_size and outer_size likewise share gtk_window_get_size, scaled by the window's factor.
  const WindowQuery size = [scale](PopoverWindow&, GtkWindow* w) -> Reply {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width * scale(w), height * scale(w));
  };
  add_window_query(bridge, platform, "inner_size", size);
  add_window_query(bridge, platform, "outer_size", size);
  // Builds a query that tests one state bit. A maximised window has GDK_WINDOW_STATE_MAXIMIZED
  // set, so is_maximized answers true.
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
  // Its size hints hold the popover at the size the host gives it: the user
  // cannot resize it, whatever GTK's resizable flag says.
  add_window_query(bridge, platform, "is_resizable",
                   [](PopoverWindow&, GtkWindow*) -> Reply { return Json(false); });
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
  // The keep-above setting is read from PopoverWindow's own record rather than from GTK.
  add_window_query(bridge, platform, "is_always_on_top", [](PopoverWindow& window, GtkWindow*) -> Reply {
    return Json(window.keep_above());
  });
  add_window_query(bridge, platform, "title", [](PopoverWindow&, GtkWindow* w) -> Reply {
    const char* title = gtk_window_get_title(w);
    // A window without a title answers an empty string, not null.
    return Json(title != nullptr ? title : "");
  });
  // Before the window is realised there is no GdkWindow, and the answer is null.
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
    // Monitors are listed in GDK's index order, from 0 up to the count minus one.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  });
  bridge.add_operation(
      "window.monitor_from_point", shell::SyncHandler([&platform](const Invocation& call) -> Reply {
        // x and y arrive in physical pixels. Each is checked in turn, and the first bad one ends
        // the call with its own error text.
        auto x = args::pixel(call, "x");
        if (!x) return Error{x.error()};
        auto y = args::pixel(call, "y");
        if (!y) return Error{y.error()};
        auto window = target_window(platform, call);
        if (!window) return Error{"window not found"};
        GdkDisplay* display = gtk_widget_get_display(window->widget());
        // The factor is held at 1 or more, so a zero scale cannot divide by zero.
        const int factor = std::max(1, gtk_widget_get_scale_factor(window->widget()));
        // Only a monitor that really holds the point answers.
        const int px = x.value() / factor;
        const int py = y.value() / factor;
        // The first monitor whose rectangle holds the point wins. Right and bottom edges are
        // excluded, and a point outside every monitor answers null.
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
    // With no seat or no pointer device the query fails instead of inventing a position.
    if (pointer == nullptr) return Error{"no pointer device"};
    int x = 0;
    int y = 0;
    // The position is read in screen coordinates (no screen is asked for) and then scaled like the
    // other answers.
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
    // The theme is dark if the app prefers dark or the theme name ends in "-dark", so
    // "Adwaita-dark" answers "dark". The name string is freed before returning.
    const bool dark = prefer_dark || (theme_name != nullptr && g_str_has_suffix(theme_name, "-dark"));
    g_free(theme_name);
    return Json(dark ? "dark" : "light");
  });
  // Shared by the queries this platform has no answer for. Each gets the same error.
  const WindowQuery unsupported = [](PopoverWindow&, GtkWindow*) -> Reply {
    return Error{"not supported on this platform"};
  };
  add_window_query(bridge, platform, "activity_name", unsupported);
  add_window_query(bridge, platform, "scene_identifier", unsupported);
  // The popover cannot be resized, so there is nothing to maximise.
  add_window_query(bridge, platform, "internal_toggle_maximize",
                   [](PopoverWindow&, GtkWindow*) -> Reply { return Json(nullptr); });
}

// Each window holds one web view, so a view's label and its window label are the same.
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
    // The web view's GTK allocation is multiplied by its window's scale factor: 800x600 at scale 2
    // becomes 1600x1200.
    gtk_widget_get_allocation(GTK_WIDGET(window->web_view()), &allocation);
    const int scale = gtk_widget_get_scale_factor(window->widget());
    return GtkAllocation{allocation.x * scale, allocation.y * scale, allocation.width * scale,
                         allocation.height * scale};
  };
  // Position and size both call view_area and pick its fields. A missing window passes through as
  // the "webview not found" error.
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

// All three resource-using registrars get the same ResourceTable, so ids made by menus, images and
// tray items share one table.
void register_platform_operations(shell::CommandBridge& bridge, GtkPlatform& platform,
                                  shell::EventHub& events,
                                  std::shared_ptr<shell::ResourceTable> resources) {
  register_menu_operations(bridge, platform, resources);
  register_image_operations(bridge, resources);
  shell::register_tray_operations(bridge, platform, events, resources);
  register_opener_operations(bridge);
  register_window_queries(bridge, platform);
  register_webview_queries(bridge, platform);
}

}  // namespace tessary::platform::gtk
