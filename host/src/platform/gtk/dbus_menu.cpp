/*
 * Exports one flat dbusmenu tree. The constructor creates the server at kObjectPath and a root
 * item numbered 0. update creates or refreshes one child of that root per entry, keyed by the
 * entry's number. on_activated turns a clicked child's number back into an entry id through ids_,
 * which update keeps filled, and passes that id to on_choice_. The destructor disconnects the
 * children's handlers before it releases the server and the root.
 */
#include "platform/gtk/dbus_menu.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <utility>

namespace tessary::platform::gtk {

// Every underscore is written twice and every other character is copied as it is, so "a_b" becomes
// "a__b" and shows as typed.
std::string dbusmenu_label(std::string_view text) {
  std::string label;
  label.reserve(text.size());
  for (const char c : text) {
    label.push_back(c);
    if (c == '_') label.push_back('_');
  }
  return label;
}

DbusMenu::DbusMenu(std::function<void(std::string_view)> on_choice)
    : on_choice_(std::move(on_choice)),
      server_(dbusmenu_server_new(kObjectPath)),
      root_(dbusmenu_menuitem_new_with_id(0)) {
  dbusmenu_server_set_root(server_, root_);
}

// Handlers are disconnected first, so an activation that arrives while the items are being torn
// down cannot call into this object.
DbusMenu::~DbusMenu() {
  // Children are owned by the root, the root by this object and the server.
  for (GList* child = dbusmenu_menuitem_get_children(root_); child != nullptr; child = child->next) {
    g_signal_handlers_disconnect_by_data(child->data, this);
  }
  g_object_unref(server_);
  g_object_unref(root_);
}

void DbusMenu::update(const std::vector<TrayMenuEntry>& entries) {
  for (const auto& entry : entries) {
    // The lookup is by entry number. A hit on the root itself (number 0) counts as no item, so a
    // separate child is created and the root's properties are left alone.
    DbusmenuMenuitem* item = dbusmenu_menuitem_find_id(root_, entry.number);
    if (item == nullptr || item == root_) {
      item = dbusmenu_menuitem_new_with_id(entry.number);
      if (entry.item.separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        // Only non-separator items get an activation handler. Separators are never clickable.
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&DbusMenu::on_activated), this);
      }
      dbusmenu_menuitem_child_append(root_, item);
      g_object_unref(item);  // the root holds it now
    }
    // This runs on every call, not only when the item is created, so a number always maps to the
    // id from the latest update.
    ids_[entry.number] = entry.item.id;
    if (!entry.item.separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(entry.item.text).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.item.enabled);
    }
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, entry.visible);
  }
}

void DbusMenu::on_activated(DbusmenuMenuitem* item, guint, gpointer self) {
  auto* menu = static_cast<DbusMenu*>(self);
  // An activation whose number is not in ids_, or one that arrives when no callback is set, is
  // ignored.
  auto found = menu->ids_.find(dbusmenu_menuitem_get_id(item));
  if (found == menu->ids_.end() || !menu->on_choice_) return;
  // The entry may be gone once the choice has run (an update or Quit).
  const std::string id = found->second;
  menu->on_choice_(id);
}

}  // namespace tessary::platform::gtk
