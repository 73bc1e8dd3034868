#include "platform/gtk/native_menu.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace tessary::platform::gtk {
namespace {

struct OpenMenu {
  std::shared_ptr<PopoverWindow> anchor;
  std::function<void(MenuChoice)> done;
  std::optional<std::string> chosen;
  GtkWidget* menu = nullptr;
  bool finished = false;
};

void finish(OpenMenu* open, MenuChoice choice) {
  if (open->finished) return;
  open->finished = true;
  open->anchor->set_menu_open(false);
  auto done = std::move(open->done);
  if (done) done(std::move(choice));
}

// Synthesised press at the pointer: GTK positions (and shows) a menu popped up
// "at the pointer" only with a trigger event that names a window and device.
GdkEvent* pointer_press(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk_window == nullptr || pointer == nullptr) return nullptr;
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  event->button.button = GDK_BUTTON_SECONDARY;
  event->button.time = gtk_get_current_event_time();
  gdouble x = 0;
  gdouble y = 0;
  gdk_window_get_device_position_double(gdk_window, pointer, &x, &y, nullptr);
  event->button.x = x;
  event->button.y = y;
  gint root_x = 0;
  gint root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  event->button.x_root = root_x;
  event->button.y_root = root_y;
  gdk_event_set_device(event, pointer);
  return event;
}

}  // namespace

void popup_native_menu(std::shared_ptr<PopoverWindow> anchor, std::vector<MenuItem> items,
                       std::function<void(MenuChoice)> done) {
  auto* open = new OpenMenu{anchor, std::move(done), std::nullopt, gtk_menu_new(), false};
  GtkWidget* menu = open->menu;
  g_object_ref_sink(menu);
  for (const MenuItem& item : items) {
    GtkWidget* widget = item.separator ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.separator) {
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      g_object_set_data_full(G_OBJECT(widget), "tessary-item-id", g_strdup(item.id.c_str()),
                             g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                         auto* state = static_cast<OpenMenu*>(data);
                         const auto* id = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(activated), "tessary-item-id"));
                         if (id != nullptr) state->chosen = std::string(id);
                       }),
                       open);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  gtk_menu_attach_to_widget(GTK_MENU(menu), anchor->widget(), nullptr);
  // "deactivate" comes before the chosen item's "activate"; settle the answer
  // once both have run.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                     g_idle_add_once(
                         [](gpointer state_data) {
                           auto* state = static_cast<OpenMenu*>(state_data);
                           finish(state, MenuChoice(state->chosen));
                           gtk_menu_detach(GTK_MENU(state->menu));
                           g_object_unref(state->menu);
                           delete state;
                         },
                         data);
                   }),
                   open);

  anchor->set_menu_open(true);
  GdkEvent* trigger = pointer_press(anchor->widget());
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  if (trigger != nullptr) gdk_event_free(trigger);
  if (!gtk_widget_get_visible(menu)) {
    // Never shown, so no "deactivate" will follow.
    finish(open, make_error("couldn't show the context menu"));
    gtk_menu_detach(GTK_MENU(menu));
    g_object_unref(menu);
    delete open;
  }
}

}  // namespace tessary::platform::gtk
