/*
 * Normalises incoming links and keeps the latest batch that uses the program's own scheme. receive
 * filters a batch by count, size, parse and scheme, then announces what is left to the page
 * through the EventHub. It then stores the batch under the mutex, so current() on any thread sees
 * the latest one.
 */
#include "system/deep_link.h"

#include <cctype>

#include "base/json_value.h"
#include "system/log.h"

namespace tessary::facilities {
namespace {
constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::deep_link";
}  // namespace

// Example: "Demo+X:open?id=1" becomes "demo+x:open?id=1". The scheme must start with a letter and
// contain only letters, digits, '+', '-' and '.'.
std::optional<std::string> normalise_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::string out;
  for (char c : text.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
    out += static_cast<char>(std::tolower(u));
  }
  // `rest` keeps the colon, which is why a bare "x:" leaves it with size 1.
  const std::string_view rest = text.substr(colon);
  for (unsigned char c : rest) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;  // spaces and controls never appear in a URL
  }
  if (rest.size() == 1) return std::nullopt;  // nothing after the scheme
  if (!shell::valid_utf8(rest)) return std::nullopt;
  out += rest;
  return out;
}

void DeepLinks::receive(const std::vector<std::string>& urls) {
  std::vector<std::string> batch;
  // This only warns; the loop below still reads the first kMaxUrlsPerBatch links.
  if (urls.size() > kMaxUrlsPerBatch) {
    log::warn(kLogTarget, "only the first " + std::to_string(kMaxUrlsPerBatch) + " of " +
                                                  std::to_string(urls.size()) + " links are read");
  }
  for (std::size_t i = 0; i < urls.size() && i < kMaxUrlsPerBatch; ++i) {
    const std::string& url = urls[i];
    if (url.size() > kMaxUrlBytes) {
      log::warn(kLogTarget, "dropped a link of " + std::to_string(url.size()) +
                                                    " bytes (at most " + std::to_string(kMaxUrlBytes) + ")");
      continue;
    }
    auto normalised = normalise_url(url);
    if (!normalised) continue;
    // Compares the first scheme_.size()+1 bytes with "scheme:", so "ourx:" fails on the colon.
    // Since normalised schemes are lower-case, a match happens only when scheme_ is lower-case
    // too.
    if (normalised->compare(0, scheme_.size() + 1, scheme_ + ":") != 0) continue;
    batch.push_back(std::move(*normalised));
  }
  if (batch.empty()) return;
  // The page is told before current_ is replaced.
  events_.emit(kNewUrlEvent, shell::Json(batch).dump());
  std::lock_guard lock(mutex_);
  current_ = std::move(batch);
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace tessary::facilities
