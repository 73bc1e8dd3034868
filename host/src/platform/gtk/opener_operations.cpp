/*
 * Implements the reveal operation. The call's path or paths are checked, turned into file URIs and
 * sent to the file manager's ShowItems over the session bus. When the bus or that call fails, each
 * containing folder is opened with the default handler instead. The reply goes out through respond
 * once on every path: straight away on a validation or bus failure, and from the D-Bus callback
 * otherwise.
 */
#include "platform/gtk/opener_operations.h"

#include <gio/gio.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "bridge/operation_args.h"
#include "system/log.h"
#include "platform/gtk/glib_util.h"
#include "platform/gtk/gtk_log.h"

namespace tessary::platform::gtk {
namespace {

using shell::Invocation;
using shell::Json;
using shell::Reply;
namespace args = shell::args;

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

Result<std::vector<std::string>> reveal_paths(const Invocation& call) {
  std::vector<std::string> paths;
  const Json* list = args::find(call, "paths");
  // "paths" wins when it is present; "path" is read only when "paths" is absent, and an error
  // names whichever key was used.
  if (list != nullptr) {
    if (!list->is_array() || list->empty() || list->size() > kMaxRevealPaths) {
      return args::invalid(call, "paths",
                           "expected a sequence of 1 to " + std::to_string(kMaxRevealPaths) + " paths");
    }
    for (const Json& path : *list) {
      if (!path.is_string()) return args::invalid(call, "paths", "invalid type: " + shell::describe_value(path) + ", expected a string");
      paths.push_back(path.get<std::string>());
    }
  } else {
    auto path = args::text(call, "path");
    if (!path) return Error{path.error()};
    paths.push_back(std::move(path.value()));
  }
  for (const auto& path : paths) {
    // Only a leading '/' is tested, so a relative path such as "docs/a.txt" is refused.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
      return args::invalid(call, list ? "paths" : "path",
                           "expected an absolute path, got `" + log::escaped(path) + "`");
    }
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link still counts as existing; when
    // the lookup fails, the status reads as not found and the path is refused.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      return Error{"cannot reveal " + path + ": no such file or folder"};
    }
  }
  return paths;
}

Result<std::vector<std::string>> file_uris(const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  for (const auto& path : paths) {
    // Fails for names GLib cannot turn into a URI, and the first such path ends the whole request.
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return make_error("cannot reveal " + path + ": not a valid file name");
    uris.emplace_back(uri.get());
  }
  return uris;
}

namespace {

// Opens each distinct containing folder with the default handler.
Status open_folders(const std::vector<std::string>& paths) {
  std::set<std::string> folders;
  // The set merges and sorts the parent folders, so "/a/x" and "/a/y" open "/a" only once; the
  // first launch failure stops the remaining folders.
  for (const auto& path : paths) folders.insert(std::filesystem::path(path).parent_path().string());
  for (const auto& folder : folders) {
    GError* raw_error = nullptr;
    GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &raw_error));
    if (!uri) {
      GErrorPtr error(raw_error);
      return make_error("cannot reveal " + folder + ": " + error_text(error.get()));
    }
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error)) {
      GErrorPtr error(raw_error);
      return make_error("couldn't open the folder " + folder + ": " + error_text(error.get()));
    }
  }
  return {};
}

struct PendingReveal {
  std::vector<std::string> paths;
  shell::Respond respond;
};

void reveal(std::vector<std::string> paths, shell::Respond respond) {
  auto named = file_uris(paths);
  // A URI failure answers at once, before any bus is touched.
  if (!named) return respond(Error{named.error()});
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& uri : named.value()) g_variant_builder_add(&uris, "s", uri.c_str());
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr bus_error(raw_error);
  // With no session bus there is nothing to ask, so the folders are opened right away; the builder
  // is cleared because it was never ended.
  if (!bus) {
    g_variant_builder_clear(&uris);
    Status opened = open_folders(paths);
    return respond(opened ? Reply(Json(nullptr)) : Reply(Error{opened.error()}));
  }
  // Owned by the callback below, which takes it back into a unique_ptr, so it is freed however the
  // call ends.
  auto* pending = new PendingReveal{std::move(paths), std::move(respond)};
  // The builder is ended into the array argument here; the call gives up after kCallTimeoutMs, and
  // a timeout takes the same folder fallback as any other failure.
  g_dbus_connection_call(
      bus.get(), kFileManager, kFileManagerPath, kFileManager, "ShowItems",
      g_variant_new("(@ass)", g_variant_builder_end(&uris), ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingReveal> done(static_cast<PendingReveal*>(data));
        GError* error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        GErrorPtr call_error(error);
        if (reply) return done->respond(Json(nullptr));
        // No file manager that speaks the interface: the folder will do.
        log(LogLevel::Info, "opener", "no file manager answered ShowItems (" + error_text(call_error.get()) +
                                          "); opening the folder instead");
        Status opened = open_folders(done->paths);
        done->respond(opened ? Reply(Json(nullptr)) : Reply(Error{opened.error()}));
      },
      pending);
}

}  // namespace

void register_opener_operations(shell::CommandBridge& bridge) {
  bridge.add_operation("opener.reveal_item_in_dir",
                       shell::AsyncHandler([](const Invocation& call, shell::Respond respond) {
                         auto paths = reveal_paths(call);
                         if (!paths) return respond(Error{paths.error()});
                         reveal(std::move(paths.value()), std::move(respond));
                       }));
}

}  // namespace tessary::platform::gtk
