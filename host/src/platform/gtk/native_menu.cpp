/*
 * Builds a GTK context menu from page-described items, shows it, and reports the chosen item's id
 * through a callback; a parser also turns shortcut text into a GDK key value and modifiers. Each
 * popup owns a heap OpenMenu that ties the menu widget, the anchor window and the callback
 * together. Activating an item records its id there, and deactivating the menu settles the answer
 * on an idle pass and frees the state. A synthesised button press gives GTK the window, device and
 * position it needs to place the menu at the pointer.
 */
#include "platform/gtk/native_menu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "platform/gtk/glib_util.h"

namespace tessary::platform::gtk {
namespace {

// Lives from the popup until the idle pass after deactivate, or until a failed popup is cleaned
// up; chosen stays empty unless an item was activated, and finished keeps done from running twice.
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
  if (open->anchor) open->anchor->set_menu_open(false);
  // Moved out before the call, so the callback no longer sits in the OpenMenu once it has run.
  auto done = std::move(open->done);
  if (done) done(std::move(choice));
}

// Synthesised press at the pointer: GTK positions (and shows) a menu popped up
// "at the pointer" only with a trigger event that names a window and device.
GdkEvent* pointer_press(GtkWidget* window) {
  // Without an anchor, the root window and the default display stand in, as for a menu popped up
  // over the whole screen.
  GdkWindow* gdk_window = window != nullptr ? gtk_widget_get_window(window) : gdk_get_default_root_window();
  GdkDisplay* display = window != nullptr ? gtk_widget_get_display(window) : gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk_window == nullptr || pointer == nullptr) return nullptr;
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  // The event holds its own reference on the window, and gdk_event_free drops it along with the
  // event.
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

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The pixels as a pixbuf of `size` × `size` for a menu row.
GObjectPtr<GdkPixbuf> icon_pixbuf(const RgbaImage& image, int size) {
  // Rows are width*4 bytes (8-bit RGBA with alpha), so a 32-pixel-wide image has a 128-byte
  // stride; the pixbuf keeps its own reference on the bytes, so the local one is dropped straight
  // away.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GObjectPtr<GdkPixbuf> full(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                       static_cast<int>(image.width),
                                                       static_cast<int>(image.height),
                                                       static_cast<int>(image.width) * 4));
  g_bytes_unref(bytes);
  if (!full) return nullptr;
  // Always scaled to a square, so a 32×16 image is stretched to 16×16.
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(full.get(), size, size, GDK_INTERP_BILINEAR));
}

GtkWidget* item_widget(const MenuItem& item) {
  if (item.separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = item.checkable ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                     : gtk_menu_item_new_with_label(item.text.c_str());
  if (item.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked ? TRUE : FALSE);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
  // The accelerator only labels the row and binds no key; text that cannot be parsed simply shows
  // no shortcut.
  if (!item.accelerator.empty() && GTK_IS_ACCEL_LABEL(label)) {
    if (auto accelerator = parse_accelerator(item.accelerator)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator->key, accelerator->modifiers);
    }
  }
  // Check items keep their indicator and plain label, so they get no icon, and neither does an
  // item whose pixels cannot be made into a pixbuf.
  if (item.icon && !item.checkable) {
    if (auto pixbuf = icon_pixbuf(*item.icon, 16)) {
      // The label moves into a row beside the icon.
      g_object_ref(label);
      gtk_container_remove(GTK_CONTAINER(widget), label);
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
      g_object_unref(label);
      gtk_container_add(GTK_CONTAINER(widget), row);
      gtk_widget_show_all(row);
    }
  }
  return widget;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator result;
  std::string key;
  std::size_t start = 0;
  // The <= lets text that ends in '+' take one more pass, whose empty part then gives no key, so
  // "Ctrl+" reads as nothing.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A trailing "+" is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    const std::string part = lower(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    const bool last = plus == std::string_view::npos;
    // Every part before the last '+' must be a known modifier. An unknown part, or an empty one
    // such as the middle of "Ctrl++Q", rejects the whole text.
    if (!last) {
      if (part == "ctrl" || part == "control" || part == "cmd" || part == "command" ||
          part == "cmdorctrl" || part == "commandorcontrol" || part == "cmdorcontrol") {
        result.modifiers = GdkModifierType(result.modifiers | GDK_CONTROL_MASK);
      } else if (part == "shift") {
        result.modifiers = GdkModifierType(result.modifiers | GDK_SHIFT_MASK);
      } else if (part == "alt" || part == "option") {
        result.modifiers = GdkModifierType(result.modifiers | GDK_MOD1_MASK);
      } else if (part == "super" || part == "meta") {
        result.modifiers = GdkModifierType(result.modifiers | GDK_SUPER_MASK);
      } else {
        return std::nullopt;
      }
      start = plus + 1;
      continue;
    }
    key = part;
    break;
  }
  if (key.empty()) return std::nullopt;
  // Maps the friendly names to GDK key names; any name not listed is passed on as written, in
  // lower case, so "q" stays "q".
  static const std::pair<const char*, const char*> names[] = {
      {"plus", "plus"},       {"+", "plus"},        {"space", "space"},     {"tab", "Tab"},
      {"enter", "Return"},    {"return", "Return"}, {"esc", "Escape"},      {"escape", "Escape"},
      {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"}, {"home", "Home"},
      {"end", "End"},         {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"},
      {"down", "Down"},       {"left", "Left"},     {"right", "Right"},     {"-", "minus"},
      {"=", "equal"},         {",", "comma"},       {".", "period"},        {"/", "slash"}};
  std::string keysym_name = key;
  for (const auto& [name, keysym] : names) {
    if (key == name) keysym_name = keysym;
  }
  // Function keys keep their capital F.
  if (keysym_name.size() >= 2 && keysym_name[0] == 'f' && std::isdigit(static_cast<unsigned char>(keysym_name[1]))) {
    keysym_name[0] = 'F';
  }
  // A lone symbol that is not in the table, such as ";", is refused instead of being looked up.
  if (keysym_name.size() == 1 && !std::isalnum(static_cast<unsigned char>(keysym_name[0]))) return std::nullopt;
  const guint keyval = gdk_keyval_from_name(keysym_name.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
  result.key = keyval;
  return result;
}

void popup_native_menu(std::shared_ptr<PopoverWindow> anchor, std::vector<MenuItem> items,
                       std::function<void(MenuChoice)> done) {
  // The OpenMenu is freed only by the idle pass after "deactivate" or by the failure path at the
  // end; the menu is sunk, so this code holds its only reference.
  auto* open = new OpenMenu{anchor, std::move(done), std::nullopt, gtk_menu_new(), false};
  GtkWidget* menu = open->menu;
  g_object_ref_sink(menu);
  for (const MenuItem& item : items) {
    GtkWidget* widget = item_widget(item);
    if (!item.separator) {
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      // The id is stored on the widget so the one shared activate handler can tell which row
      // fired; g_free releases the copy along with the widget.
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
  // Attaching ties the menu to the anchor's widget; both the idle pass and the failure path detach
  // it before the last unref.
  if (anchor) gtk_menu_attach_to_widget(GTK_MENU(menu), anchor->widget(), nullptr);
  // "deactivate" comes before the chosen item's "activate"; settle the answer
  // once both have run.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                     // Waiting for idle lets the activated item's handler run first, so chosen is
                     // set before finish reads it; when nothing was activated the choice stays
                     // empty, which is the dismissed case.
                     g_idle_add_once(
                         [](gpointer state_data) {
                           auto* state = static_cast<OpenMenu*>(state_data);
                           finish(state, MenuChoice(state->chosen));
                           if (state->anchor) gtk_menu_detach(GTK_MENU(state->menu));
                           g_object_unref(state->menu);
                           delete state;
                         },
                         data);
                   }),
                   open);

  // Marks the anchor so its focus loss is not reported while the menu is open; finish clears the
  // mark.
  if (anchor) anchor->set_menu_open(true);
  GdkEvent* trigger = pointer_press(anchor ? anchor->widget() : nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  if (trigger != nullptr) gdk_event_free(trigger);
  // A popup that never showed never deactivates, so its idle cleanup would never come; the error
  // is reported and the state freed here instead.
  if (!gtk_widget_get_visible(menu)) {
    // Never shown, so no "deactivate" will follow.
    finish(open, make_error("couldn't show the context menu"));
    if (anchor) gtk_menu_detach(GTK_MENU(menu));
    g_object_unref(menu);
    delete open;
  }
}

}  // namespace tessary::platform::gtk
