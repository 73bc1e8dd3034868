/*
 * Reads the updater's release manifest and the versions inside it. SemVer::parse, to_string and
 * compare implement semantic versions, with build metadata as a final tie-break. check_endpoints
 * and endpoint_address validate the configured endpoints and fill their placeholders for this
 * build. parse_release turns the manifest JSON into a Release holding either one top-level archive
 * or a per-platform list, normalising pub_date through normalize_rfc3339 on the way. archive_for
 * then picks an archive by an explicit override or by UpdateTarget's keys, from most to least
 * specific.
 */
#include "update/update_release.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "system/log.h"

namespace tessary::update {
namespace {

constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::updater";

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A lone "0" is accepted but "07" is not. A string of digits too large for 64 bits fails in
// from_chars and yields nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  // Numbers of a version carry no leading zeros.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every separator produces a part, so "a..b" gives "a", "", "b", a trailing dot gives an empty
// last part, and "" gives one empty part. The empty parts are then rejected by identifier_ok or
// parse_number.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool identifier_ok(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

// Numeric identifiers compare numerically and rank below alphanumeric ones.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  // For two numeric identifiers, the shorter one is smaller, then digits compare as text; without
  // leading zeros this is numeric order, so "9" < "10". A numeric identifier ranks below an
  // alphanumeric one, so "1" < "alpha". When every shared position ties, the list with more
  // identifiers is greater, so "alpha" < "alpha.1".
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_num = all_digits(a[i]);
    const bool b_num = all_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_num && b_num) {
      order = a[i].size() != b[i].size() ? a[i].size() <=> b[i].size() : a[i].compare(b[i]) <=> 0;
    } else if (a_num != b_num) {
      order = a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

// Unreserved characters are kept and everything else becomes %XX in upper-case hex, so
// "1.0.0+build" becomes "1.0.0%2Bbuild".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains the pattern is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A missing or null member returns an empty string with `present` set to false. A member of any
// other non-string type is an error naming the value's type.
Result<std::string> text_member(const Json& object, const char* name, bool& present) {
  present = false;
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) {
    return make_error("invalid type: " + shell::describe_value(*found) + ", expected a string for `" +
                      name + "`");
  }
  present = true;
  return found->get<std::string>();
}

// Both url and signature are required; whichever is missing first is reported.
Result<ReleaseArchive> archive_of(const Json& object) {
  ReleaseArchive archive;
  bool present = false;
  auto url = text_member(object, "url", present);
  if (!url) return make_error(url.error());
  if (!present) return make_error("the `url` field was not set on the updater response");
  archive.url = url.value();
  auto signature = text_member(object, "signature", present);
  if (!signature) return make_error(signature.error());
  if (!present) return make_error("the `signature` field was not set on the updater response");
  archive.signature = signature.value();
  return archive;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year (divisible by 400), 1900 is not (divisible by 100 only),
  // and 2024 is. The caller has already checked that month is between 1 and 12 before the table
  // lookup.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The architecture name is fixed at compile time from the target macros; os is always "linux" and
// the bundle type "app".
UpdateTarget UpdateTarget::of_this_build() {
#if defined(__x86_64__)
  constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
  constexpr const char* kArch = "i686";
#elif defined(__arm__)
  constexpr const char* kArch = "armv7";
#else
  constexpr const char* kArch = "unknown";
#endif
  return UpdateTarget{"linux", kArch, "app"};
}

std::vector<std::string> UpdateTarget::platform_keys() const {
  // The most specific key comes first, so an x86_64 build looks for "linux-x86_64-app" and then
  // "linux-x86_64".
  return {os + "-" + arch + "-" + bundle_type, os + "-" + arch};
}

Result<SemVer> SemVer::parse(std::string_view text) {
  const std::string original(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto invalid = [&original](std::string_view why) {
    return make_error("invalid version `" + original + "`: " + std::string(why));
  };
  SemVer version;
  std::string_view core = text;
  // Build metadata is cut off first, so a '-' inside it is not taken for a pre-release. Only the
  // first '-' of the rest starts the pre-release, so "1.0.0-rc-1" has the single identifier
  // "rc-1". For example, "v1.2.3-beta.2+exp.sha" gives 1, 2, 3 with pre-release [beta, 2] and
  // build [exp, sha].
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto id : split(core.substr(plus + 1), '.')) {
      if (!identifier_ok(id)) return invalid("empty or invalid build metadata");
      version.build.emplace_back(id);
    }
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      if (!identifier_ok(id)) return invalid("empty or invalid pre-release identifier");
      if (all_digits(id) && id.size() > 1 && id.front() == '0') {
        return invalid("numeric pre-release identifier with a leading zero");
      }
      version.pre_release.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return invalid("expected major.minor.patch");
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(numbers[i]);
    if (!number) return invalid("version numbers must be plain decimal numbers");
    *fields[i] = *number;
  }
  return version;
}

// The output carries no 'v' and joins the identifiers with '.' after a single '-' or '+' lead, so
// a parsed version prints back in its canonical form.
std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out.push_back(i == 0 ? lead : '.');
      out += ids[i];
    }
  };
  join('-', pre_release);
  join('+', build);
  return out;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A version with no pre-release ranks above the same numbers with one, so 1.0.0-rc.1 < 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Build metadata breaks the remaining ties, so 1.0.0+a and 1.0.0+b compare as unequal.
  return compare_identifiers(a.build, b.build);
}

Status check_endpoints(const std::vector<std::string>& endpoints) {
  if (endpoints.empty()) return make_error("Updater does not have any endpoints set.");
  for (const auto& endpoint : endpoints) {
    if (!endpoint.starts_with("https://")) {
      return make_error("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return {};
}

std::string endpoint_address(std::string_view endpoint, const SemVer& current,
                             const UpdateTarget& target) {
  // Only the current version is percent-encoded; target, arch and bundle_type are inserted as they
  // are. URL-encoded placeholders ("%7B%7Bname%7D%7D") are replaced first, then literal "{{name}}"
  // ones. For example, ".../{{target}}/{{arch}}/{{current_version}}" becomes
  // ".../linux/x86_64/1.2.0".
  std::string address(endpoint);
  const std::string version = percent_encode(current.to_string());
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.bundle_type},
  };
  for (const auto& [name, value] : values) {
    replace_all(address, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : values) {
    replace_all(address, "{{" + std::string(name) + "}}", value);
  }
  return address;
}

Result<std::string> normalize_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  auto number = [&text](std::size_t at, std::size_t length) -> std::optional<int> {
    if (at + length > text.size()) return std::nullopt;
    auto part = text.substr(at, length);
    if (!all_digits(part)) return std::nullopt;
    return std::stoi(std::string(part));
  };
  auto expect = [&text](std::size_t at, std::string_view allowed) {
    return at < text.size() && allowed.find(text[at]) != std::string_view::npos;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !expect(4, "-") || !month || !expect(7, "-") || !day) {
    return make_error("the date is not in the form YYYY-MM-DD");
  }
  if (*month < 1 || *month > 12) return make_error("the month is out of range");
  if (*day < 1 || *day > days_in_month(*year, *month)) return make_error("the day is out of range");
  if (!expect(10, "Tt")) return make_error("expected `T` between the date and the time");
  const auto hour = number(11, 2);
  const auto minute = number(14, 2);
  const auto second = number(17, 2);
  if (!hour || !expect(13, ":") || !minute || !expect(16, ":") || !second) {
    return make_error("the time is not in the form HH:MM:SS");
  }
  // A second of 60 is refused, so leap seconds are not accepted.
  if (*hour > 23 || *minute > 59 || *second > 59) return make_error("the time is out of range");
  std::size_t at = 19;
  std::string fraction;
  if (expect(at, ".")) {
    const std::size_t start = ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == start) return make_error("expected digits after the decimal point");
    fraction = "." + std::string(text.substr(start, at - start));
  }
  std::string offset;
  if (expect(at, "Zz")) {
    offset = "Z";
    ++at;
  } else if (expect(at, "+-")) {
    const auto offset_hours = number(at + 1, 2);
    const auto offset_minutes = number(at + 4, 2);
    if (!offset_hours || !expect(at + 3, ":") || !offset_minutes || *offset_hours > 23 ||
        *offset_minutes > 59) {
      return make_error("the UTC offset is not in the form ±HH:MM");
    }
    // A lower-case 't' becomes 'T', 'z' becomes 'Z', and an offset of +00:00 or -00:00 becomes
    // 'Z'. Other offsets and any fraction are kept exactly as written.
    offset = *offset_hours == 0 && *offset_minutes == 0 ? "Z" : std::string(text.substr(at, 6));
    at += 6;
  } else {
    return make_error("the UTC offset is missing");
  }
  // Anything after the offset makes the whole value invalid.
  if (at != text.size()) return make_error("unexpected characters after the date-time");
  return std::string(text.substr(0, 10)) + "T" + std::string(text.substr(11, 8)) + fraction + offset;
}

Result<Release> parse_release(const Json& manifest) {
  if (!manifest.is_object()) {
    return make_error("invalid type: " + shell::describe_value(manifest) + ", expected a release object");
  }
  Release release;
  // The whole manifest object is kept in `raw`, beside the fields read from it.
  release.raw = manifest;
  bool present = false;
  auto version = text_member(manifest, "version", present);
  if (!version) return make_error(version.error());
  if (!present) return make_error("missing field `version`");
  auto parsed = SemVer::parse(version.value());
  if (!parsed) return make_error(parsed.error());
  release.version = parsed.value();

  auto notes = text_member(manifest, "notes", present);
  if (!notes) return make_error(notes.error());
  if (present) release.notes = notes.value();

  auto pub_date = text_member(manifest, "pub_date", present);
  if (!pub_date) return make_error(pub_date.error());
  if (present) {
    auto normalized = normalize_rfc3339(pub_date.value());
    if (!normalized) return make_error("invalid value for `pub_date`: " + normalized.error());
    release.pub_date = normalized.value();
  }

  auto platforms = manifest.find("platforms");
  // When a non-null `platforms` member is present, the top-level url and signature are not read.
  // Every entry must be an object with both fields, and entries keep the order that items()
  // yields.
  if (platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return make_error("invalid type: " + shell::describe_value(*platforms) +
                        ", expected an object for `platforms`");
    }
    release.has_platforms = true;
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) {
        return make_error("invalid type: " + shell::describe_value(value) + ", expected an object for `" +
                          key + "`");
      }
      auto archive = archive_of(value);
      if (!archive) return make_error(archive.error());
      release.platforms.emplace_back(key, archive.value());
    }
  } else {
    auto archive = archive_of(manifest);
    if (!archive) return make_error(archive.error());
    release.archive = archive.value();
  }
  return release;
}

Result<ReleaseArchive> archive_for(const Release& release, const UpdateTarget& target,
                                   const std::optional<std::string>& target_override) {
  // Without platforms, parse_release always filled `archive`, so dereferencing it here is only
  // valid for Release values built by parse_release.
  if (!release.has_platforms) return *release.archive;
  auto lookup = [&release](const std::string& key) -> std::optional<ReleaseArchive> {
    log::debug(kLogTarget, "Searching for updater target '" + key + "' in release data");
    for (const auto& [name, archive] : release.platforms) {
      if (name == key) return archive;
    }
    return std::nullopt;
  };
  // An override is matched exactly and has no fallback to the target's own keys.
  if (target_override) {
    if (auto found = lookup(*target_override)) return *found;
    return make_error("the platform `" + *target_override +
                      "` was not found in the response `platforms` object");
  }
  const auto keys = target.platform_keys();
  for (const auto& key : keys) {
    if (auto found = lookup(key)) return *found;
  }
  std::string tried;
  // The error lists every key tried, in order, each in double quotes and separated by commas.
  for (const auto& key : keys) tried += (tried.empty() ? "\"" : ", \"") + key + "\"";
  return make_error("None of the fallback platforms `[" + tried +
                    "]` were found in the response `platforms` object");
}

}  // namespace tessary::update
