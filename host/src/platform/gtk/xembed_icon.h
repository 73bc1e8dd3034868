// The menu-bar item for desktops with only an XEmbed system tray (i3bar,
// stalonetray, trayer): a GtkStatusIcon with the item's icon, tooltip, clicks
// and menu. Shown while no StatusNotifier watcher has taken the item.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/gtk/sni_item.h"

namespace tessary::platform::gtk {

class XEmbedIcon {
 public:
  // `item` must outlive this icon; `on_embedded_change` runs whenever a tray
  // takes or drops the icon.
  XEmbedIcon(SniItem& item, const std::string& icon_name, const std::vector<std::uint8_t>& rgba,
             std::uint32_t width, std::uint32_t height, std::string tooltip_title,
             std::function<void()> on_embedded_change = {});
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void set_visible(bool visible);
  // Whether an XEmbed tray holds the icon now.
  bool embedded() const;
  // Takes the item's current status text into the tooltip.
  void refresh();

 private:
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_embedded(GObject*, GParamSpec*, gpointer self);

  SniItem& item_;
  GtkStatusIcon* icon_ = nullptr;
  std::string tooltip_title_;
  std::function<void()> on_embedded_change_;
};

}  // namespace tessary::platform::gtk
