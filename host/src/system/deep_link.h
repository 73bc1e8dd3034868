// Intake of URLs of our own scheme: the latest batch is kept (a new batch
// replaces it, reading does not clear it) and announced to the page.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/events.h"

namespace tessary::facilities {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
// Any session peer can hand us a batch over D-Bus: a sign-in link is a few
// hundred bytes, so longer ones, and links past the first few of a batch, are
// dropped before any work is done on them.
inline constexpr std::size_t kMaxUrlBytes = 64 * 1024;
inline constexpr std::size_t kMaxUrlsPerBatch = 16;

// The URL in normalised text form (scheme lower-cased, the rest unchanged), or
// nullopt when the text does not parse as an absolute URL.
std::optional<std::string> normalise_url(std::string_view text);

class DeepLinks {
 public:
  DeepLinks(shell::EventHub& events, std::string scheme)
      : events_(events), scheme_(std::move(scheme)) {}

  // A batch the system asked us to open. URLs that do not parse, are of
  // another scheme or are too long are dropped; a batch left empty changes nothing.
  void receive(const std::vector<std::string>& urls);
  std::optional<std::vector<std::string>> current() const;

 private:
  shell::EventHub& events_;
  std::string scheme_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace tessary::facilities
