// What an update check decides from: the endpoint address, semantic versions,
// the release manifest and the archive chosen for this platform. Plain C++,
// no transport: the updater feeds it the fetched text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "base/result.h"

namespace tessary::update {

using shell::Json;

// Operating system, processor and bundle kind of this build.
struct UpdateTarget {
  std::string os;
  std::string arch;
  std::string bundle_type;

  static UpdateTarget of_this_build();
  // "<os>-<arch>-<bundle>" then "<os>-<arch>".
  std::vector<std::string> platform_keys() const;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Leading "v" characters are dropped: "v1.2.0" is 1.2.0.
  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence by major, minor, patch, then pre-release (a release ranks above
// its pre-releases), then build metadata as the last tie-breaker.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare(a, b); }

// "Updater does not have any endpoints set." or the https rule.
Status check_endpoints(const std::vector<std::string>& endpoints);

// The endpoint with its placeholders filled in (percent-encoded forms first).
std::string endpoint_address(std::string_view endpoint, const SemVer& current,
                             const UpdateTarget& target);

struct ReleaseArchive {
  std::string url;
  std::string signature;
};

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // rendered again in RFC 3339
  // Either one archive for every platform, or one per platform key.
  std::optional<ReleaseArchive> archive;
  std::vector<std::pair<std::string, ReleaseArchive>> platforms;
  bool has_platforms = false;
  Json raw;
};

Result<Release> parse_release(const Json& manifest);

// The archive for `target_override` (a caller's own key) or, without one, the
// first of the target's platform keys present in the manifest.
Result<ReleaseArchive> archive_for(const Release& release, const UpdateTarget& target,
                                   const std::optional<std::string>& target_override);

// RFC 3339 date-time, re-rendered with "Z" for UTC; errors name what is wrong.
Result<std::string> normalize_rfc3339(std::string_view text);

}  // namespace tessary::update
