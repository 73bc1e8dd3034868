#include "away/autostart.h"

#include <fstream>
#include <system_error>

namespace tessary::away {
namespace fs = std::filesystem;

namespace {

// The Exec key's quoting: the path in double quotes with ", `, $ and a backslash
// escaped, then every % doubled (field codes), then \ escaped once more as
// the value of a string key.
std::string exec_quoted(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '%') out += '%';
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string single_line(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

std::string autostart_entry(const fs::path& program, std::string_view product_name) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + single_line(product_name) + "\n"
         "Exec=" + exec_quoted(program.string()) + " " + std::string(kAutostartArgument) + "\n"
         "Icon=tessary-vodivuved\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status apply_autostart(bool on, const fs::path& config_home, const fs::path& program,
                       std::string_view product_name) {
  const fs::path folder = config_home / "autostart";
  const fs::path file = folder / std::string(kAutostartFileName);
  std::error_code error;
  if (!on) {
    fs::remove(file, error);
    if (error) return make_error("couldn't remove " + file.string() + ": " + error.message());
    return {};
  }
  if (!program.is_absolute()) return make_error("no installed program to start at login");
  fs::create_directories(folder, error);
  if (error) return make_error("couldn't create " + folder.string() + ": " + error.message());
  const fs::path temporary = folder / ("." + std::string(kAutostartFileName) + ".new");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << autostart_entry(program, product_name);
    out.close();
    if (!out) return make_error("couldn't write " + temporary.string());
  }
  fs::rename(temporary, file, error);
  if (error) {
    fs::remove(temporary, error);
    return make_error("couldn't write " + file.string());
  }
  return {};
}

}  // namespace tessary::away
