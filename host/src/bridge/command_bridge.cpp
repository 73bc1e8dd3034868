/*
 * Routes a page's JSON message to a registered command and sends back exactly one JSON reply,
 * {"ok": value} or {"err": text}. handle() wraps dispatch() so the reply goes out once and no
 * exception reaches the platform's callback; dispatch() checks the size, parses, reads "cmd" and
 * either "bytes" or "args", finds the entry, checks permissions and runs its handler. Host
 * commands are checked with permissions_.binds() on the window alone, other operations with
 * permissions_.allows() on the command name too.
 */
#include "bridge/command_bridge.h"

#include <sodium.h>

#include <exception>
#include <memory>

namespace tessary::shell {

namespace {

// The output is sized to the input length, enough since Base64 decodes to fewer bytes; with no
// characters to ignore, whitespace or any non-Base64 character makes the call fail, and the string
// is then cut to the decoded length.
std::optional<std::string> decode_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

void CommandBridge::add_host_command(std::string name, SyncHandler handler) {
  std::lock_guard lock(mutex_);
  // Registering a name again replaces its entry; the `true` flag marks it as a host command for
  // the permission check in dispatch().
  entries_[std::move(name)] = Entry{
      [handler = std::move(handler)](const Invocation& call, Respond respond) {
        respond(handler(call));
      },
      true};
}

void CommandBridge::add_operation(std::string name, AsyncHandler handler) {
  std::lock_guard lock(mutex_);
  entries_[std::move(name)] = Entry{std::move(handler), false};
}

void CommandBridge::add_operation(std::string name, SyncHandler handler) {
  add_operation(std::move(name), AsyncHandler([handler = std::move(handler)](
                                                  const Invocation& call, Respond respond) {
                  respond(handler(call));
                }));
}

bool CommandBridge::has_handler(std::string_view name) const { return find(name).has_value(); }

// A copy of the entry is returned so the handler runs after the lock is released and a
// registration made meanwhile does not change it.
std::optional<CommandBridge::Entry> CommandBridge::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::string CommandBridge::ok_text(const Json& value) {
  // The replace handler puts U+FFFD in place of invalid UTF-8 inside the value instead of throwing
  // while dumping.
  return Json{{"ok", value}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string CommandBridge::err_text(std::string_view message) {
  return Json{{"err", std::string(message)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void CommandBridge::handle(const CallContext& caller, std::string_view message,
                           std::function<void(std::string)> reply) const {
  // Nothing may escape into the platform's callback, not even an allocation failure.
  auto once = std::make_shared<std::function<void(std::string)>>(std::move(reply));
  // The reply lives behind a shared pointer so every copy of `send`, including those kept by
  // handlers that answer later, shares one slot; only the first call delivers and later ones do
  // nothing.
  auto send = [once](std::string text) {
    if (!*once) return;
    auto deliver = std::move(*once);
    *once = nullptr;
    deliver(std::move(text));
  };
  try {
    dispatch(caller, message, send);
  } catch (const std::exception& e) {
    send(err_text(std::string("IPC failure: ") + e.what()));
  } catch (...) {
    send(err_text("IPC failure"));
  }
}

void CommandBridge::dispatch(const CallContext& caller, std::string_view message,
                             const std::function<void(std::string)>& reply) const {
  if (message.size() > kMaxMessageBytes) {
    reply(err_text("IPC message too large: " + std::to_string(message.size()) + " bytes, at most " +
                   std::to_string(kMaxMessageBytes)));
    return;
  }
  auto parsed = parse_json(message);
  if (!parsed || !parsed.value().is_object()) {
    reply(err_text("invalid IPC message"));
    return;
  }
  const Json& body = parsed.value();
  const auto cmd = body.find("cmd");
  if (cmd == body.end() || !cmd->is_string()) {
    reply(err_text("invalid IPC message: no command name"));
    return;
  }
  Invocation call;
  call.command = cmd->get<std::string>();
  call.caller = caller;
  // "bytes" takes precedence over "args" when both are present; a "bytes" value that is not a
  // string is refused like bad Base64.
  if (auto bytes = body.find("bytes"); bytes != body.end()) {
    std::optional<std::string> decoded;
    if (bytes->is_string()) decoded = decode_base64(bytes->get<std::string>());
    if (!decoded) {
      reply(err_text("invalid IPC message: bytes payload is not Base64"));
      return;
    }
    call.bytes = std::move(decoded);
  } else if (auto args = body.find("args"); args != body.end()) {
    call.args = *args;
  }

  const auto entry = find(call.command);
  if (!entry) {
    reply(err_text("Command " + call.command + " not found"));
    return;
  }
  const bool allowed = entry->host_command
                           ? permissions_.binds(caller.window_label, caller.local_page)
                           : permissions_.allows(call.command, caller.window_label, caller.local_page);
  if (!allowed) {
    reply(err_text("Command " + call.command + " not allowed by ACL"));
    return;
  }

  // `reply` goes out once, whatever the handler does.
  Respond respond = [reply](Reply result) {
    reply(result ? ok_text(result.value()) : err_text(result.error()));
  };
  try {
    // If a handler responds and then throws, the second response reaches `send`, whose slot is
    // already empty, so only the first answer goes out.
    entry->handler(call, respond);
  } catch (const std::exception& e) {
    respond(Error{std::string("command ") + call.command + " failed: " + e.what()});
  } catch (...) {
    respond(Error{"command " + call.command + " failed"});
  }
}

}  // namespace tessary::shell
