/*
 * Normalises incoming URLs, keeps the latest batch whose scheme matches this program's, and
 * announces it to the page. receive() filters the URLs, emits the surviving batch as a JSON array
 * and then stores it under the mutex; current() copies the stored batch out under the same mutex.
 */
#include "facilities/deep_link.h"

#include <cctype>

#include "facilities/log.h"
#include "shell/json_value.h"

namespace tessary::facilities {

// Only the scheme is lowercased; the colon and everything after it are kept byte for byte, so
// "MyApp:Open/X" becomes "myapp:Open/X".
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
  for (const auto& url : urls) {
    auto normalised = normalise_url(url);
    if (!normalised) continue;
    // The "+ 1" makes the colon part of the match, so a scheme that merely starts with scheme_ is
    // dropped.
    if (normalised->compare(0, scheme_.size() + 1, scheme_ + ":") != 0) continue;
    batch.push_back(std::move(*normalised));
  }
  // An empty batch emits nothing and leaves current_ as it was, so current() keeps the last
  // non-empty batch and stays empty until one arrives.
  if (batch.empty()) return;
  events_.emit(kNewUrlEvent, shell::Json(batch).dump());
  std::lock_guard lock(mutex_);
  current_ = std::move(batch);
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace tessary::facilities
