// Desktop notifications of the away-from-the-desk features: what the page asks
// to show, and the interface the platform implements.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tessary::away {

struct NotificationAction {
  std::string id;
  std::string label;
};

struct NotificationRequest {
  std::string id;  // the page's own name for it; a second one with the same id replaces it
  std::string title;
  std::string body;
  std::vector<NotificationAction> actions;
};

// The notifications on screen and the answers each still takes. An answer
// reaches the process through an action any peer on the session bus can
// activate, so a notification's buttons carry a random token in place of the
// page's (guessable) id: only the token of a notification still shown, with
// one of the actions it offered (or "" for a click on it), is taken, once.
class ShownNotifications {
 public:
  // Far more than a desktop shows of one program at once; the oldest goes first.
  static constexpr std::size_t kMaxShown = 16;

  // A new token for `request`, replacing the one of an earlier request with its id.
  std::string add(const NotificationRequest& request);
  // The page's id of the notification answered, which then takes no more
  // answers; nullopt when the answer is not one to take.
  std::optional<std::string> take(const std::string& token, const std::string& action);
  void remove(const std::string& id);

 private:
  struct Shown {
    std::string id;
    std::string token;
    std::vector<std::string> actions;
  };
  std::mutex mutex_;
  std::vector<Shown> shown_;  // oldest first
};

// Desktop notifications; the platform implements it.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status show(const NotificationRequest& request) = 0;
  virtual void withdraw(const std::string& id) = 0;
};

}  // namespace tessary::away
