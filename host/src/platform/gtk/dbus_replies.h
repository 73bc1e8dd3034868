// What the program reads from its peers on the buses: the GlobalShortcuts
// portal's replies and signals, logind's, and the idle monitors' answers.
// Pure functions of the message body, whatever its type: a peer may answer
// in any form, and each reader says "not readable" instead of trusting it.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/glib_util.h"
#include "base/result.h"

namespace tessary::platform::gtk::replies {

// The "version" property's reply to Properties.Get: (v) holding a u.
std::optional<std::uint32_t> portal_version(GVariant* reply);

// A reply (o): a portal's Request handle, logind's session.
std::optional<std::string> object_path(GVariant* reply);

// A portal Request's Response signal (ua{sv}).
struct PortalResponse {
  std::uint32_t code = 0;
  GVariantPtr results;  // a{sv}
};
std::optional<PortalResponse> portal_response(GVariant* parameters);

// CreateSession's results: the session's object path (documented as an
// object path; some portals send it as a string).
Result<std::string> session_handle(GVariant* results);

// BindShortcuts' results: the shortcuts the desktop bound. No list at all
// reads as none given (nullopt); a list of another type is an error.
struct BoundShortcut {
  std::string id;
  std::string trigger_description;
};
Result<std::optional<std::vector<BoundShortcut>>> bound_shortcuts(GVariant* results);

// The Activated signal (osta{sv}): the session and the shortcut's id.
struct Activation {
  std::string session;
  std::string id;
};
std::optional<Activation> activation(GVariant* parameters);

// Idle time in milliseconds: Mutter's GetIdletime (t) or the screen saver's
// GetSessionIdleTime (u).
enum class IdleReply { Mutter, ScreenSaver };
std::optional<std::int64_t> idle_ms(IdleReply kind, GVariant* reply);

// logind's PrepareForSleep (b).
std::optional<bool> preparing_for_sleep(GVariant* parameters);

}  // namespace tessary::platform::gtk::replies
