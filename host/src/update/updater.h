// The update facility: asks the release endpoint for a newer version, keeps a
// found update under a handle, downloads its archive, verifies the signature
// against the publisher's key and hands the verified bytes to the installer.
// Calls block; the command bridge runs them off the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "bridge/resource_table.h"
#include "update/update_release.h"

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
  // transport failures (no answer at all). When `on_chunk` answers false the
  // rest of the body is not read.
  virtual Status get(const HttpRequest& request,
                     const std::function<bool(const HttpResponseHead&)>& on_head,
                     const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) = 0;
};

inline constexpr std::uint64_t kDefaultMaxArchiveBytes = 256ull << 20;
inline constexpr std::uint64_t kDefaultMaxManifestBytes = 1ull << 20;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of the minisign public key file
  SemVer current_version;
  UpdateTarget target;
  std::string user_agent;
  // The archive is held in memory whole, the manifest too: larger answers are
  // refused, by their Content-Length before reading or once the body passes it.
  std::uint64_t max_archive_bytes = kDefaultMaxArchiveBytes;
  std::uint64_t max_manifest_bytes = kDefaultMaxManifestBytes;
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
  // Checked updates and downloaded bytes are resources of `resources`, so
  // their handles never clash with other resources and resources.close ends them.
  Updater(UpdaterSettings settings, HttpTransport& transport, Installer installer,
          std::shared_ptr<shell::ResourceTable> resources);

  // Null when nothing newer is offered; otherwise the update's metadata:
  // rid, currentVersion, version, date?, body?, rawJson.
  Result<Json> check(const CheckOptions& options);
  // The verified archive, kept under a new handle.
  Result<std::uint64_t> download(std::uint64_t update_rid, const DownloadOptions& options,
                                 const DownloadEvents& events);
  Status install(std::uint64_t update_rid, std::uint64_t bytes_rid);
  Status download_and_install(std::uint64_t update_rid, const DownloadOptions& options,
                              const DownloadEvents& events);
 private:
  struct PendingUpdate final : shell::Resource {
    static constexpr std::string_view kKind = "update";
    std::string_view kind() const override { return kKind; }
    PendingUpdate(SemVer v, ReleaseArchive a) : version(std::move(v)), archive(std::move(a)) {}
    SemVer version;
    ReleaseArchive archive;
  };
  struct DownloadedUpdate final : shell::Resource {
    static constexpr std::string_view kKind = "downloaded update";
    std::string_view kind() const override { return kKind; }
    explicit DownloadedUpdate(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    std::vector<std::uint8_t> bytes;
  };
  Result<std::vector<std::uint8_t>> fetch_verified(const PendingUpdate& update,
                                                   const DownloadOptions& options,
                                                   const DownloadEvents& events);

  UpdaterSettings settings_;
  HttpTransport& transport_;
  Installer installer_;
  std::shared_ptr<shell::ResourceTable> resources_;
};

}  // namespace tessary::update
