/*
 * Runs the update flow on top of an abstract HTTP transport. check tries each configured endpoint
 * in order until one yields a parseable release manifest, then, if that release is offered, stores
 * a PendingUpdate in the shared resource table and returns its handle with the metadata. download
 * and download_and_install look that handle up and call fetch_verified, which streams the archive
 * under a size limit and checks its minisign signature. install needs both the update handle and
 * the handle of stored bytes from download, and passes those bytes to the installer.
 */
#include "update/updater.h"

#include <algorithm>
#include <cctype>

#include "base/json_value.h"
#include "system/log.h"
#include "update/minisign.h"

namespace tessary::update {
namespace {

// Every log line from this file is tagged with this target.
constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::updater";

// HTTP header names are case-insensitive, so names are compared by lowercasing each ASCII byte.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The caller's headers are kept as given. A default Accept goes first and a default User-Agent
// goes last, each only when no header of that name is present. For example, a caller header
// "accept: text/plain" stops the default Accept from being added.
Headers with_accept(const Headers& given, std::string_view accept, std::string_view user_agent) {
  Headers headers;
  const bool has_accept = std::any_of(given.begin(), given.end(),
                                      [](const auto& header) { return same_name(header.first, "Accept"); });
  if (!has_accept) headers.emplace_back("Accept", std::string(accept));
  headers.insert(headers.end(), given.begin(), given.end());
  const bool has_agent = std::any_of(given.begin(), given.end(),
                                     [](const auto& header) { return same_name(header.first, "User-Agent"); });
  if (!has_agent) headers.emplace_back("User-Agent", std::string(user_agent));
  return headers;
}

std::string too_large(std::string_view what, std::uint64_t limit) {
  return std::string(what) + " is larger than the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

// The transport is held by reference, so it must outlive the Updater.
Updater::Updater(UpdaterSettings settings, HttpTransport& transport, Installer installer,
                 std::shared_ptr<shell::ResourceTable> resources)
    : settings_(std::move(settings)),
      transport_(transport),
      installer_(std::move(installer)),
      resources_(std::move(resources)) {}

Result<Json> Updater::check(const CheckOptions& options) {
  if (Status endpoints = check_endpoints(settings_.endpoints); !endpoints) return make_error(endpoints.error());
  UpdateTarget target = settings_.target;
  // The caller's target changes only the os field, and only for building the endpoint address.
  if (options.target) target.os = *options.target;

  // last_error holds the most recent failure that was recorded. A success clears it, so failures
  // from earlier endpoints cannot hide a later success.
  std::optional<std::string> last_error;
  std::optional<Release> release;
  for (const auto& endpoint : settings_.endpoints) {
    HttpRequest request;
    request.url = endpoint_address(endpoint, settings_.current_version, target);
    request.headers = with_accept(options.headers, "application/json", settings_.user_agent);
    request.timeout_ms = options.timeout_ms;
    request.proxy = options.proxy;
    log::debug(kLogTarget, "checking for updates " + request.url);
    if (options.proxy) log::debug(kLogTarget, "using proxy " + *options.proxy);

    HttpResponseHead head;
    std::string body;
    const std::uint64_t limit = settings_.max_manifest_bytes;
    bool oversized = false;
    Status fetched = transport_.get(
        request,
        [&](const HttpResponseHead& received) {
          head = received;
          if (received.content_length && *received.content_length > limit) oversized = true;
          // Returning false skips the body. This happens for a non-2xx status or a declared length
          // over the limit, and the code after the get tells these two cases apart.
          return received.status >= 200 && received.status <= 299 && !oversized;
        },
        [&](std::span<const std::uint8_t> chunk) {
          // body.size() never goes past limit because of this check, so the subtraction cannot
          // wrap. With limit 1048576, a body of 1048000 and a 1000-byte chunk, 1000 > 576 marks
          // the response oversized.
          if (chunk.size() > limit - body.size()) {
            oversized = true;
            return false;
          }
          body.append(chunk.begin(), chunk.end());
          return true;
        });
    // Refusing a response does not make the transport fail, so an oversized manifest is turned
    // into an error here. Like a transport error, it moves on to the next endpoint.
    if (fetched && oversized) fetched = make_error(too_large("the release manifest", limit));
    if (!fetched) {
      log::error(kLogTarget, "failed to check for updates: " + fetched.error());
      last_error = fetched.error();
      continue;
    }
    // A bad status records no last_error. If every endpoint fails this way, the generic message
    // below is returned.
    if (head.status < 200 || head.status > 299) {
      log::error(kLogTarget, "update endpoint did not respond with a successful status code");
      continue;
    }
    // 204 means no update. Null is returned at once and no further endpoints are tried.
    if (head.status == 204) {
      log::debug(kLogTarget, "update endpoint returned 204 No Content");
      return Json(nullptr);
    }
    auto read = shell::parse_json(body);
    // Malformed JSON stops the whole check. A manifest that parses as JSON but fails parse_release
    // only moves on to the next endpoint.
    if (!read) return make_error(read.error());
    const Json manifest = shell::plain_json(std::move(read.value()));
    log::debug(kLogTarget, "update response: " + body);
    auto parsed = parse_release(manifest);
    if (!parsed) {
      log::error(kLogTarget, "failed to deserialize update response: " + parsed.error());
      last_error = parsed.error();
      continue;
    }
    log::debug(kLogTarget, "parsed release response " + manifest.dump());
    last_error.reset();
    release = std::move(parsed.value());
    break;
  }
  if (last_error) return make_error(*last_error);
  if (!release) return make_error("Could not fetch a valid release JSON from the remote");

  const auto order = compare(release->version, settings_.current_version);
  // Without allow_downgrades only a newer version is offered. With it, any different version is
  // offered: for current 1.2.0, a release of 1.1.0 is offered only then. An equal version is never
  // offered. The comparison also weighs build metadata, so 1.2.0+a and 1.2.0+b count as different.
  const bool offered = options.allow_downgrades ? order != 0 : order > 0;
  if (!offered) return Json(nullptr);

  // The archive is chosen with the build's own target. options.target, when present, is passed as
  // the override key.
  auto archive = archive_for(*release, settings_.target, options.target);
  if (!archive) return make_error(archive.error());
  // The handle is what download, install and download_and_install look up later.
  const std::uint64_t rid =
      resources_->add(std::make_shared<PendingUpdate>(release->version, archive.value()));

  Json metadata = {{"rid", rid},
                   {"currentVersion", settings_.current_version.to_string()},
                   {"version", release->version.to_string()},
                   {"rawJson", release->raw}};
  if (release->pub_date) metadata["date"] = *release->pub_date;
  if (release->notes) metadata["body"] = *release->notes;
  return metadata;
}

Result<std::vector<std::uint8_t>> Updater::fetch_verified(const PendingUpdate& update,
                                                          const DownloadOptions& options,
                                                          const DownloadEvents& events) {
  // The signature check still covers the bytes when the URL is not https, so a plain http URL only
  // logs a warning.
  const std::string& url = update.archive.url;
  if (!url.starts_with("https://")) {
    // The signature check below still guards what arrives.
    log::warn(kLogTarget, "the update download URL " + url + " does not use the `https` protocol");
  }
  HttpRequest request;
  request.url = url;
  request.headers = with_accept(options.headers, "application/octet-stream", settings_.user_agent);
  request.timeout_ms = options.timeout_ms;
  request.proxy = options.proxy;
  if (options.proxy) log::debug(kLogTarget, "using proxy " + *options.proxy);

  HttpResponseHead head;
  std::vector<std::uint8_t> bytes;
  auto emit = [&events](const DownloadEvent& event) {
    if (events) events(event);
  };
  const std::uint64_t limit = settings_.max_archive_bytes;
  bool oversized = false;
  Status fetched = transport_.get(
      request,
      [&](const HttpResponseHead& received) {
        head = received;
        // A non-2xx status skips the body. The status is reported after the get returns.
        if (received.status < 200 || received.status > 299) return false;
        if (received.content_length) {
          if (*received.content_length > limit) {
            oversized = true;
            return false;
          }
          // A declared length within the limit lets the buffer be allocated once.
          bytes.reserve(static_cast<std::size_t>(*received.content_length));
        }
        emit({DownloadEvent::Kind::Started, received.content_length, 0});
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        // Same limit check as for the manifest: bytes.size() stays at or below limit, so the
        // subtraction cannot wrap.
        if (chunk.size() > limit - bytes.size()) {
          oversized = true;
          return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        emit({DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
        return true;
      });
  // Errors are checked in this order: transport failure, then size, then status.
  if (!fetched) return make_error(fetched.error());
  if (oversized) return make_error(too_large("the update archive", limit));
  if (head.status < 200 || head.status > 299) {
    return make_error("Download request failed with status: " + std::to_string(head.status) +
                      (head.reason.empty() ? "" : " " + head.reason));
  }
  // Finished is emitted before verification, so a listener can see Finished for an archive that is
  // then rejected.
  emit({DownloadEvent::Kind::Finished, std::nullopt, 0});
  // Verification uses the version stored with the pending update as well as the signature and the
  // configured public key.
  if (Status verified =
          verify_release_signature(bytes, update.archive.signature, settings_.public_key, update.version);
      !verified) {
    return make_error(verified.error());
  }
  return bytes;
}

Result<std::uint64_t> Updater::download(std::uint64_t update_rid, const DownloadOptions& options,
                                        const DownloadEvents& events) {
  // Fails when the handle is unknown or refers to a different kind of resource.
  auto update = resources_->get<PendingUpdate>(update_rid);
  if (!update) return make_error(update.error());
  auto bytes = fetch_verified(*update.value(), options, events);
  if (!bytes) return make_error(bytes.error());
  // The verified bytes stay in memory under a new handle until that resource is closed.
  return resources_->add(std::make_shared<DownloadedUpdate>(std::move(bytes.value())));
}

Status Updater::install(std::uint64_t update_rid, std::uint64_t bytes_rid) {
  // The update handle is only checked to exist. The bytes installed come from bytes_rid alone.
  if (auto update = resources_->get<PendingUpdate>(update_rid); !update) return make_error(update.error());
  auto downloaded = resources_->get<DownloadedUpdate>(bytes_rid);
  if (!downloaded) return make_error(downloaded.error());
  return installer_(downloaded.value()->bytes);
}

Status Updater::download_and_install(std::uint64_t update_rid, const DownloadOptions& options,
                                     const DownloadEvents& events) {
  auto update = resources_->get<PendingUpdate>(update_rid);
  if (!update) return make_error(update.error());
  // Unlike download, the verified bytes are not stored in the table; they go straight to the
  // installer.
  auto bytes = fetch_verified(*update.value(), options, events);
  if (!bytes) return make_error(bytes.error());
  return installer_(bytes.value());
}

}  // namespace tessary::update
