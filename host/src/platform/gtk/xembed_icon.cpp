/*
 * Shows a tray item as a GtkStatusIcon for XEmbed trays. The constructor builds the icon from a
 * theme name or else from RGBA pixels. It sets the title and tooltip and connects clicks and
 * embedding changes to this object. Clicks go back to the SniItem as a menu popup or a positioned
 * click, and refresh rebuilds the tooltip from the item's status text.
 */
#include "platform/gtk/xembed_icon.h"

#include "platform/gtk/glib_util.h"

// GtkStatusIcon is deprecated in GTK 3, and still the toolkit's one way into
// an XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tessary::platform::gtk {

XEmbedIcon::XEmbedIcon(SniItem& item, const std::string& icon_name, const std::vector<std::uint8_t>& rgba,
                       std::uint32_t width, std::uint32_t height, std::string tooltip_title,
                       std::function<void()> on_embedded_change)
    : item_(item), tooltip_title_(std::move(tooltip_title)), on_embedded_change_(std::move(on_embedded_change)) {
  if (!icon_name.empty()) {
    icon_ = gtk_status_icon_new_from_icon_name(icon_name.c_str());
  } else {
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    // The pixels are read as 8-bit RGBA with rows of width * 4 bytes, so a 16x16 icon takes 1024
    // bytes. Without a pixbuf an empty icon is made.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(width),
                                                           int(height), int(width) * 4));
    g_bytes_unref(bytes);
    icon_ = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf.get()) : gtk_status_icon_new();
  }
  gtk_status_icon_set_title(icon_, tooltip_title_.c_str());
  gtk_status_icon_set_name(icon_, tooltip_title_.c_str());
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&XEmbedIcon::on_button_release), this);
  g_signal_connect(icon_, "notify::embedded", G_CALLBACK(&XEmbedIcon::on_embedded), this);
  refresh();
}

XEmbedIcon::~XEmbedIcon() {
  // Handlers go first, so no signal reaches this object while the icon is torn down.
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
}

void XEmbedIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible ? TRUE : FALSE); }

bool XEmbedIcon::embedded() const { return gtk_status_icon_is_embedded(icon_) != FALSE; }

void XEmbedIcon::refresh() {
  const std::string status = item_.status_text();
  // A status text, when there is one, goes on a second line under the title.
  const std::string tooltip = status.empty() ? tooltip_title_ : tooltip_title_ + "\n" + status;
  gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
}

void XEmbedIcon::on_embedded(GObject*, GParamSpec*, gpointer self) {
  auto* xembed = static_cast<XEmbedIcon*>(self);
  if (xembed->on_embedded_change_) xembed->on_embedded_change_();
}

gboolean XEmbedIcon::on_button_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer self) {
  auto* xembed = static_cast<XEmbedIcon*>(self);
  // A secondary click opens the menu only when the item has entries; otherwise it is delivered as
  // a click like any other.
  if (event->button == GDK_BUTTON_SECONDARY && !xembed->item_.menu_entries().empty()) {
    popup_item_menu(xembed->item_);
    return TRUE;
  }
  // The icon's own area is the item's rectangle here.
  GdkRectangle area{};
  // Without geometry, the rectangle is the pointer's position with no size.
  TrayRect rect{event->x_root, event->y_root, 0, 0};
  if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
    rect = TrayRect{double(area.x), double(area.y), double(area.width), double(area.height)};
  }
  // Any button other than primary and middle counts as Right.
  const MouseButton button = event->button == GDK_BUTTON_PRIMARY   ? MouseButton::Left
                             : event->button == GDK_BUTTON_MIDDLE ? MouseButton::Middle
                                                                  : MouseButton::Right;
  xembed->item_.deliver_click_at(button, rect);
  return TRUE;
}

}  // namespace tessary::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
