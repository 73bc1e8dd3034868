/*
 * Reads and writes the preferences as a GLib key file, and shows desktop notifications through the
 * GApplication. Reading opens the file without blocking, accepts only a regular file no larger
 * than kMaxPreferencesFileBytes, and hands the bytes to preferences_from_data, which keeps the
 * string values of the away::kFileGroup group. Writing builds a fresh key file from the entries,
 * creates the folder, follows any symbolic link at the path to its last target and replaces that
 * target with mode 0600. GNotifier registers one application action whose (token, action) target
 * comes from each shown notification, and its shown_ registry turns a token back into the
 * notification's id.
 */
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "away/log_target.h"
#include "platform/gtk/away_platform.h"
#include "platform/gtk/glib_util.h"
#include "system/log.h"

namespace tessary::platform::gtk {
namespace {

// Lets a KeyFilePtr free its GKeyFile on every return path, the early error returns included.
struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

// As many as the kernel follows in one path.
constexpr int kMaxLinkHops = 40;

// Closes the descriptor however read() returns; it is built only after open() has succeeded, so it
// never holds a negative fd.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The file a write lands in: a symbolic link at `path` is followed to its
// last target (which may not exist yet), so the user's link stays a link.
Result<std::string> write_target(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    // A path that does not exist yet is not an error: its status is not a symlink, so it is
    // returned below as the file to create.
    if (error && error != std::errc::no_such_file_or_directory) {
      return make_error(log::escaped(current.string()) + ": " + error.message());
    }
    if (!fs::is_symlink(status)) return current.string();
    const fs::path target = fs::read_symlink(current, error);
    if (error) return make_error(log::escaped(current.string()) + ": " + error.message());
    // A relative target is taken against the link's own folder: a link /a/conf/prefs.ini pointing
    // to ../shared/prefs.ini leads on to /a/conf/../shared/prefs.ini.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  // Reached after kMaxLinkHops links in a row, as with a cycle where a points to b and b back to
  // a.
  return make_error(log::escaped(path) + ": too many levels of symbolic links");
}

}  // namespace

// A file that does not parse is an error; one that parses but lacks the group gives an empty map,
// not an error.
Result<std::map<std::string, std::string>> preferences_from_data(std::string_view data) {
  std::map<std::string, std::string> entries;
  KeyFilePtr file(g_key_file_new());
  GError* raw = nullptr;
  if (!g_key_file_load_from_data(file.get(), data.data(), data.size(), G_KEY_FILE_NONE, &raw)) {
    GErrorPtr error(raw);
    return make_error(log::escaped(error_text(error.get())));
  }
  const std::string group(away::kFileGroup);
  if (!g_key_file_has_group(file.get(), group.c_str())) return entries;
  gsize count = 0;
  // `count` receives the number of keys; the array is freed with g_strfreev once every value is
  // copied into `entries`.
  gchar** keys = g_key_file_get_keys(file.get(), group.c_str(), &count, nullptr);
  for (gsize i = 0; i < count; ++i) {
    GCharPtr value(g_key_file_get_string(file.get(), group.c_str(), keys[i], nullptr));
    // A key whose value g_key_file_get_string cannot return as a string is left out rather than
    // failing the whole file.
    if (value) entries.emplace(keys[i], value.get());
  }
  g_strfreev(keys);
  return entries;
}

// A missing file (ENOENT) reads as an empty map, so a first start has no preferences; any other
// failure is an error prefixed with the escaped path.
Result<std::map<std::string, std::string>> KeyFilePreferencesStore::read() {
  const std::string where = log::escaped(path_) + ": ";
  // Non-blocking, so that a FIFO put in the file's place cannot hold start-up
  // waiting for a writer; then only a regular file of a sane size is read.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::map<std::string, std::string>{};
    return make_error(where + std::strerror(errno));
  }
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return make_error(where + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return make_error(where + "not a regular file");
  const auto too_large = [&] {
    return make_error(where + "larger than " + std::to_string(kMaxPreferencesFileBytes) + " bytes");
  };
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPreferencesFileBytes) return too_large();
  // One byte past the limit tells a file that grew since fstat.
  std::string data(kMaxPreferencesFileBytes + 1, '\0');
  std::size_t length = 0;
  // Reads until end of file, a full buffer or an error; EINTR retries. With a limit of N, a file
  // of N bytes at fstat that grew by ten fills all N + 1 bytes and is refused below.
  while (length < data.size()) {
    const ssize_t n = ::read(fd, data.data() + length, data.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(where + std::strerror(errno));
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  if (length > kMaxPreferencesFileBytes) return too_large();
  data.resize(length);
  auto entries = preferences_from_data(data);
  if (!entries) return make_error(where + entries.error());
  return entries;
}

// Each entry becomes one key of the group; a key given twice keeps its last value, as
// g_key_file_set_string replaces an existing one.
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
  // Missing folders, parents included, are created readable by the owner only.
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
    return make_error("couldn't create " + log::escaped(folder.get()));
  }
  // Resolved before writing because the atomic replace would otherwise put a regular file in place
  // of a symbolic link at `path_`.
  auto target = write_target(path_);
  if (!target) return make_error(target.error());
  // Written to a temporary file beside it, then renamed over it: a crash
  // leaves the old file or the new one, never half of one.
  GError* raw = nullptr;
  if (!g_file_set_contents_full(target.value().c_str(), data.get(), static_cast<gssize>(length),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
    GErrorPtr error(raw);
    return make_error(log::escaped(error_text(error.get())));
  }
  return {};
}

GNotifier::GNotifier(GApplication* application,
                     std::function<void(const std::string&, const std::string&)> on_action)
    : application_(application), on_action_(std::move(on_action)) {
  // The parameter is the notification's token and the chosen action's id; the default action sends
  // an empty action id.
  action_ = g_simple_action_new("notification-action", G_VARIANT_TYPE("(ss)"));
  g_signal_connect(action_, "activate", G_CALLBACK(&GNotifier::on_activate), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action_));
}

GNotifier::~GNotifier() {
  // Removed by name before the reference is dropped, so a later click on a notification no longer
  // reaches this destroyed object.
  g_action_map_remove_action(G_ACTION_MAP(application_), "notification-action");
  g_object_unref(action_);
}

void GNotifier::on_activate(GSimpleAction*, GVariant* parameter, gpointer self) {
  const gchar* token = nullptr;
  const gchar* action = nullptr;
  // The &s formats borrow strings from `parameter`; they stay valid only for this callback.
  g_variant_get(parameter, "(&s&s)", &token, &action);
  auto* notifier = static_cast<GNotifier*>(self);
  // Gives the notification's id only for a token that show() issued and that is still shown;
  // anything else is logged and dropped.
  auto id = notifier->shown_.take(token, action);
  if (!id) {
    log::warn(away::kLogTarget, "refused the answer " + log::escaped(action) +
                                    " to a notification that is not ours or no longer shown");
    return;
  }
  if (notifier->on_action_) notifier->on_action_(*id, action);
}

Status GNotifier::show(const away::NotificationRequest& request) {
  GObjectPtr<GNotification> notification(g_notification_new(request.title.c_str()));
  if (!request.body.empty()) g_notification_set_body(notification.get(), request.body.c_str());
  g_notification_set_priority(notification.get(), G_NOTIFICATION_PRIORITY_HIGH);
  // Registered before the buttons are built, since every button's target carries the token.
  const std::string token = shown_.add(request);
  for (const auto& action : request.actions) {
    g_notification_add_button_with_target(notification.get(), action.label.c_str(),
                                          "app.notification-action", "(ss)", token.c_str(),
                                          action.id.c_str());
  }
  // A click on the notification itself only brings the prompt up.
  g_notification_set_default_action_and_target(notification.get(), "app.notification-action",
                                               "(ss)", token.c_str(), "");
  // The GApplication id is request.id, so a later notification with the same id replaces this one
  // and withdraw(id) takes it down.
  g_application_send_notification(application_, request.id.c_str(), notification.get());
  return {};
}

// The registry forgets the id first, so a click that arrives while the desktop removes the
// notification is refused.
void GNotifier::withdraw(const std::string& id) {
  shown_.remove(id);
  g_application_withdraw_notification(application_, id.c_str());
}

}  // namespace tessary::platform::gtk
