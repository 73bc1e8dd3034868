/*
 * Builds the XDG autostart desktop entry and installs or removes it. autostart_entry checks the
 * program path and product name with value_problem, quotes the path for the Exec key and lets a
 * GLib key file produce the text. apply_autostart deletes the file when off; when on, it writes
 * that text into <config_home>/autostart using GLib's consistent write.
 */
#include "away/autostart.h"

#include <glib.h>

#include <memory>
#include <system_error>

#include "system/log.h"

namespace tessary::away {
namespace fs = std::filesystem;

namespace {

// Every key goes into the standard desktop-entry group.
constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// The Exec key's own quoting: the path in double quotes with ", `, $ and a
// backslash escaped, then every % doubled (field codes). The key-file writer
// adds the string value's escapes on top.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // The escape is added before the character itself: /a$b becomes "/a\$b", and 50% becomes
    // "50%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + '"';
}

// Why `text` cannot be a desktop entry's value, or empty.
std::string value_problem(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes are read as unsigned, so UTF-8 bytes above 0x7f pass here; C0 controls, including tab
    // and line feed, and DEL are refused.
    if (c < 0x20 || c == 0x7f) return "holds a control character";
  }
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return "is not UTF-8";
  return {};
}

// The deleter frees the key file on every return path of autostart_entry.
struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

}  // namespace

Result<std::string> autostart_entry(const fs::path& program, std::string_view product_name) {
  const std::string path = program.string();
  // The path is checked before the name, so when both are bad only the path's problem is reported.
  if (std::string problem = value_problem(path); !problem.empty()) {
    return make_error("the program's path " + log::escaped(path) + " " + problem +
                      ", which a desktop entry cannot carry");
  }
  if (std::string problem = value_problem(product_name); !problem.empty()) {
    return make_error("the name " + log::escaped(product_name) + " " + problem);
  }
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  const std::string name(product_name);
  // For example: "/opt/x/bin/tessary-vodivuved" --autostart.
  const std::string exec = exec_quoted(path) + " " + std::string(kAutostartArgument);
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, name.c_str());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, "tessary-vodivuved");
  g_key_file_set_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  g_key_file_set_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY, FALSE);
  // Sets the GNOME autostart key explicitly, alongside NoDisplay=true, which keeps the entry out
  // of menus.
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  // The buffer is released with g_free, and the string is copied using the returned length.
  std::unique_ptr<gchar, decltype(&g_free)> data(g_key_file_to_data(file.get(), &length, nullptr), &g_free);
  return std::string(data.get(), length);
}

Status apply_autostart(bool on, const fs::path& config_home, const fs::path& program,
                       std::string_view product_name) {
  const fs::path folder = config_home / "autostart";
  const fs::path file = folder / std::string(kAutostartFileName);
  std::error_code error;
  if (!on) {
    // fs::remove with an error_code does not report a missing file as an error, so turning off
    // twice succeeds.
    fs::remove(file, error);
    if (error) return make_error("couldn't remove " + log::escaped(file.string()) + ": " + error.message());
    return {};
  }
  // An empty or relative program path is refused before any folder or file is touched.
  if (!program.is_absolute()) return make_error("no installed program to start at login");
  auto entry = autostart_entry(program, product_name);
  if (!entry) return make_error(entry.error());
  // An existing folder is not an error for create_directories.
  fs::create_directories(folder, error);
  if (error) return make_error("couldn't create " + log::escaped(folder.string()) + ": " + error.message());
  // Written aside and renamed into place: a crash leaves the old entry or the new one.
  GError* raw = nullptr;
  // G_FILE_SET_CONTENTS_CONSISTENT writes a temporary file and renames it over the target; the
  // file gets mode 0644.
  if (!g_file_set_contents_full(file.c_str(), entry.value().data(), static_cast<gssize>(entry.value().size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &raw)) {
    // The message is copied before g_clear_error frees the GError.
    std::string message = raw != nullptr ? raw->message : "failed";
    g_clear_error(&raw);
    return make_error("couldn't write " + log::escaped(file.string()) + ": " + message);
  }
  return {};
}

}  // namespace tessary::away
