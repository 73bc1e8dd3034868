#include <glib/gstdio.h>

#include "platform/gtk/away_platform.h"
#include "platform/gtk/glib_util.h"

namespace tessary::platform::gtk {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

}  // namespace

Result<std::map<std::string, std::string>> KeyFilePreferencesStore::read() {
  std::map<std::string, std::string> entries;
  KeyFilePtr file(g_key_file_new());
  GError* raw = nullptr;
  if (!g_key_file_load_from_file(file.get(), path_.c_str(), G_KEY_FILE_NONE, &raw)) {
    GErrorPtr error(raw);
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return entries;
    return make_error(path_ + ": " + error_text(error.get()));
  }
  const std::string group(away::kFileGroup);
  if (!g_key_file_has_group(file.get(), group.c_str())) return entries;
  gsize count = 0;
  gchar** keys = g_key_file_get_keys(file.get(), group.c_str(), &count, nullptr);
  for (gsize i = 0; i < count; ++i) {
    GCharPtr value(g_key_file_get_string(file.get(), group.c_str(), keys[i], nullptr));
    if (value) entries.emplace(keys[i], value.get());
  }
  g_strfreev(keys);
  return entries;
}

Status KeyFilePreferencesStore::write(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  KeyFilePtr file(g_key_file_new());
  const std::string group(away::kFileGroup);
  for (const auto& [key, value] : entries) {
    g_key_file_set_string(file.get(), group.c_str(), key.c_str(), value.c_str());
  }
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(file.get(), &length, nullptr));
  GCharPtr folder(g_path_get_dirname(path_.c_str()));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
    return make_error("couldn't create " + std::string(folder.get()));
  }
  // Written to a temporary file beside it, then renamed over it: a crash
  // leaves the old file or the new one, never half of one.
  GError* raw = nullptr;
  if (!g_file_set_contents_full(path_.c_str(), data.get(), static_cast<gssize>(length),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
    GErrorPtr error(raw);
    return make_error(error_text(error.get()));
  }
  return {};
}

GNotifier::GNotifier(GApplication* application,
                     std::function<void(const std::string&, const std::string&)> on_action)
    : application_(application), on_action_(std::move(on_action)) {
  action_ = g_simple_action_new("notification-action", G_VARIANT_TYPE("(ss)"));
  g_signal_connect(action_, "activate", G_CALLBACK(&GNotifier::on_activate), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action_));
}

GNotifier::~GNotifier() {
  g_action_map_remove_action(G_ACTION_MAP(application_), "notification-action");
  g_object_unref(action_);
}

void GNotifier::on_activate(GSimpleAction*, GVariant* parameter, gpointer self) {
  const gchar* id = nullptr;
  const gchar* action = nullptr;
  g_variant_get(parameter, "(&s&s)", &id, &action);
  auto* notifier = static_cast<GNotifier*>(self);
  if (notifier->on_action_) notifier->on_action_(id, action);
}

Status GNotifier::show(const away::NotificationRequest& request) {
  GObjectPtr<GNotification> notification(g_notification_new(request.title.c_str()));
  if (!request.body.empty()) g_notification_set_body(notification.get(), request.body.c_str());
  g_notification_set_priority(notification.get(), G_NOTIFICATION_PRIORITY_HIGH);
  for (const auto& action : request.actions) {
    g_notification_add_button_with_target(notification.get(), action.label.c_str(),
                                          "app.notification-action", "(ss)", request.id.c_str(),
                                          action.id.c_str());
  }
  // A click on the notification itself only brings the prompt up.
  g_notification_set_default_action_and_target(notification.get(), "app.notification-action",
                                               "(ss)", request.id.c_str(), "");
  g_application_send_notification(application_, request.id.c_str(), notification.get());
  return {};
}

void GNotifier::withdraw(const std::string& id) {
  g_application_withdraw_notification(application_, id.c_str());
}

}  // namespace tessary::platform::gtk
