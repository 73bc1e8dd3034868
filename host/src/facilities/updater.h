// The update facility: asks the release endpoint for a newer version, keeps a
// found update under a handle, downloads its archive, verifies the signature
// against the publisher's key and hands the verified bytes to the installer.
// Calls block; the command bridge runs them off the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "facilities/update_release.h"
#include "shell/result.h"

namespace tessary::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;  // otherwise the system's proxy settings
};

struct HttpResponseHead {
  unsigned status = 0;
  std::string reason;
  std::optional<std::uint64_t> content_length;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // One GET, TLS verified against the system's trust store. `on_head` runs
  // once the response head is in; when it answers false the body is not
  // read. Then `on_chunk` runs for every piece of the body. Errors are
  // transport failures (no answer at all).
  virtual Status get(const HttpRequest& request,
                     const std::function<bool(const HttpResponseHead&)>& on_head,
                     const std::function<void(std::span<const std::uint8_t>)>& on_chunk) = 0;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of the minisign public key file
  SemVer current_version;
  UpdateTarget target;
  std::string user_agent;
};

struct CheckOptions {
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::optional<std::string> target;  // one platform key instead of this build's
  bool allow_downgrades = false;
};

struct DownloadOptions {
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// Puts verified archive bytes in place of the installed program.
using Installer = std::function<Status(std::span<const std::uint8_t>)>;

class Updater {
 public:
  Updater(UpdaterSettings settings, HttpTransport& transport, Installer installer);

  // Null when nothing newer is offered; otherwise the update's metadata:
  // rid, currentVersion, version, date?, body?, rawJson.
  Result<Json> check(const CheckOptions& options);
  // The verified archive, kept under a new handle.
  Result<std::uint64_t> download(std::uint64_t update_rid, const DownloadOptions& options,
                                 const DownloadEvents& events);
  Status install(std::uint64_t update_rid, std::uint64_t bytes_rid);
  Status download_and_install(std::uint64_t update_rid, const DownloadOptions& options,
                              const DownloadEvents& events);
  // Lets go of a checked update or downloaded bytes; false for an unknown handle.
  bool release(std::uint64_t rid);

 private:
  struct PendingUpdate {
    SemVer version;
    ReleaseArchive archive;
  };
  Result<PendingUpdate> pending(std::uint64_t rid);
  Result<std::vector<std::uint8_t>> fetch_verified(const PendingUpdate& update,
                                                   const DownloadOptions& options,
                                                   const DownloadEvents& events);
  std::uint64_t keep(PendingUpdate update);

  UpdaterSettings settings_;
  HttpTransport& transport_;
  Installer installer_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, PendingUpdate> updates_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> downloads_;
};

}  // namespace tessary::update
