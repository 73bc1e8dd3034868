// reveal_item_in_dir's paths as the program reads them: {"path": ...} or
// {"paths": [...]}. What it accepts is a few absolute paths of things that
// exist, with no NUL inside, whose file:// URIs name exactly those paths.
// The seeds name paths every Linux system has ("/", "/proc/self/exe").
#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "platform/gtk/opener_operations.h"
#include "base/json_value.h"

using namespace tessary;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = shell::parse_json({reinterpret_cast<const char*>(data), size});
  if (!args) return 0;
  shell::Invocation call;
  call.command = "opener.reveal_item_in_dir";
  call.caller.window_label = "main";
  call.args = std::move(args.value());
  auto paths = platform::gtk::reveal_paths(call);
  if (!paths) return 0;
  if (paths.value().empty() || paths.value().size() > platform::gtk::kMaxRevealPaths) std::abort();
  for (const auto& path : paths.value()) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) std::abort();
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) std::abort();
  }
  auto uris = platform::gtk::file_uris(paths.value());
  if (!uris) return 0;
  for (std::size_t i = 0; i < uris.value().size(); ++i) {
    gchar* back = g_filename_from_uri(uris.value()[i].c_str(), nullptr, nullptr);
    const bool same = back != nullptr && paths.value()[i] == back;
    g_free(back);
    if (!same) std::abort();
  }
  return 0;
}
