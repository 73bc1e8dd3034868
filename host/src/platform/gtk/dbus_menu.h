// The menu-bar item's own menu, exported as com.canonical.dbusmenu (through
// libdbusmenu-glib) at an object path the item names in its `Menu` property.
// The entries keep fixed numbers; updates change their properties only, so
// the layout a tray host has read stays valid.
#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace tessary::platform::gtk {

class DbusMenu {
 public:
  static constexpr const char* kObjectPath = "/MenuBar";

  // Exports on the session bus of this process; `on_choice` gets the chosen
  // entry's id on the main thread.
  explicit DbusMenu(std::function<void(std::string_view)> on_choice);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Entries are created on the first call; later calls update them by number.
  void update(const std::vector<TrayMenuEntry>& entries);

 private:
  static void on_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  std::function<void(std::string_view)> on_choice_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::map<int, std::string> ids_;  // number -> entry id
};

// dbusmenu labels take "_" as a mnemonic mark: a literal one is doubled.
std::string dbusmenu_label(std::string_view text);

}  // namespace tessary::platform::gtk
