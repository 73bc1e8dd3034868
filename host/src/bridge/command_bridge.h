// Page-to-host calls. A message {"cmd": name, "args": value} (or
// {"cmd": name, "bytes": "<base64>"}) from a window is checked against the
// permission set and routed to the host command or facility operation of that
// name; the answer is {"ok": value} or {"err": text}. Errors are values: no
// exception leaves handle().
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.h"
#include "base/result.h"
#include "bridge/permissions.h"

namespace tessary::shell {

// Who is calling.
struct CallContext {
  std::string window_label;
  bool local_page = false;  // the page was served from our private scheme
};

struct Invocation {
  std::string command;
  Json args;                         // the "args" value; null when absent
  std::optional<std::string> bytes;  // raw payload, when the page sent bytes
  CallContext caller;
};

using Reply = Result<Json>;
using Respond = std::function<void(Reply)>;
// Answers exactly once through `respond`, now or later (e.g. after a menu closes).
using AsyncHandler = std::function<void(const Invocation&, Respond)>;
using SyncHandler = std::function<Reply(const Invocation&)>;

class CommandBridge {
 public:
  explicit CommandBridge(const PermissionSet& permissions) : permissions_(permissions) {}

  // The program's own commands: callable by the window "main" from a local
  // page without a permission entry.
  void add_host_command(std::string name, SyncHandler handler);
  // A facility operation "<facility>.<op>", subject to the permission set.
  void add_operation(std::string name, AsyncHandler handler);
  void add_operation(std::string name, SyncHandler handler);

  bool has_handler(std::string_view name) const;

  // Larger messages are refused before they are parsed: no call of the page
  // needs more, and a runaway one must not hold the main thread or its memory.
  static constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

  // Handles one message; `reply` receives the reply JSON text exactly once.
  void handle(const CallContext& caller, std::string_view message,
              std::function<void(std::string)> reply) const;

  // Reply JSON texts.
  static std::string ok_text(const Json& value);
  static std::string err_text(std::string_view message);

 private:
  struct Entry {
    AsyncHandler handler;
    bool host_command = false;
  };
  std::optional<Entry> find(std::string_view name) const;
  void dispatch(const CallContext& caller, std::string_view message,
                const std::function<void(std::string)>& reply) const;

  const PermissionSet& permissions_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tessary::shell
