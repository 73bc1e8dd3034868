/*
 * Hands each shown notification a fresh random token and later trades that token back, once, for
 * the page's id when an answer names an action the notification offered. All three methods work on
 * one list under one mutex, kept oldest first and capped at kMaxShown.
 */
#include "away/notifier.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace tessary::away {

std::string ShownNotifications::add(const NotificationRequest& request) {
  // 128 random bits: no peer guesses one while the notification is up.
  unsigned char bytes[16];
  if (sodium_init() < 0) std::abort();
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  // The empty action is allowed from the start, so a plain click on the notification is taken too;
  // the token is 32 hex characters, two for each of the 16 random bytes.
  Shown shown{request.id, hex, {""}};
  for (const auto& action : request.actions) shown.actions.push_back(action.id);
  std::lock_guard lock(mutex_);
  // A request reusing an id drops the earlier entry first, so its old token stops working; only
  // then is the cap checked, dropping the front (oldest) entry when 16 are kept.
  std::erase_if(shown_, [&](const Shown& s) { return s.id == request.id; });
  if (shown_.size() >= kMaxShown) shown_.erase(shown_.begin());
  shown_.push_back(std::move(shown));
  return hex;
}

std::optional<std::string> ShownNotifications::take(const std::string& token, const std::string& action) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) {
    // Compared in constant time: the answer must not tell how much of a token was right.
    return s.token.size() == token.size() && sodium_memcmp(s.token.data(), token.data(), token.size()) == 0;
  });
  if (found == shown_.end()) return std::nullopt;
  // A right token with an action it never offered is refused, but the entry stays, so a later
  // valid answer to it is still taken.
  if (std::find(found->actions.begin(), found->actions.end(), action) == found->actions.end()) return std::nullopt;
  std::string id = std::move(found->id);
  shown_.erase(found);
  return id;
}

void ShownNotifications::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(shown_, [&](const Shown& s) { return s.id == id; });
}

}  // namespace tessary::away
