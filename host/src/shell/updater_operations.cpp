/*
 * Registers the updater commands on the command bridge: "updater.check", "updater.download",
 * "updater.download_and_install" and "updater.install". Each command is split in two. A prepare
 * step runs on the thread that calls the handler, reads and checks the invocation's arguments, and
 * either sets a refusal or returns a work closure. off_main_thread runs that closure on a detached
 * thread and hands its reply back through Platform::run_on_main_thread. Across all argument
 * helpers, an absent key and a JSON null both count as "not given".
 */
#include "shell/updater_operations.h"

#include <memory>
#include <thread>

namespace tessary::shell {
namespace {

// Builds the shared error text naming argument and command, e.g. key "rid" on "updater.download"
// gives "invalid args `rid` for command `updater.download`: " followed by the detail.
Error invalid(const Invocation& call, std::string_view key, const std::string& detail) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + detail};
}

// Gives nullptr when args is not an object, when the key is absent, and when its value is null.
// The pointer points into call.args and is valid only while `call` lives.
const Json* find(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() || it->is_null() ? nullptr : &*it;
}

// Only unsigned JSON integers pass; a negative number, a fraction or a string is refused with a
// description of the value. Absent or null gives an empty optional, not an error.
Result<std::optional<std::uint64_t>> optional_count(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  if (value == nullptr) return std::optional<std::uint64_t>();
  if (!value->is_number_unsigned()) {
    return invalid(call, key, "invalid type: " + describe_value(*value) + ", expected u64");
  }
  return std::optional<std::uint64_t>(value->get<std::uint64_t>());
}

// Like optional_count, but absence is an error too, so a null "rid" reports "missing field `rid`".
Result<std::uint64_t> required_count(const Invocation& call, std::string_view key) {
  auto value = optional_count(call, key);
  if (!value) return Error{value.error()};
  if (!value.value()) return invalid(call, key, "missing field `" + std::string(key) + "`");
  return *value.value();
}

// Only strings pass; absent or null gives an empty optional.
Result<std::optional<std::string>> optional_text(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) {
    return invalid(call, key, "invalid type: " + describe_value(*value) + ", expected a string");
  }
  return std::optional<std::string>(value->get<std::string>());
}

// Headers as a list of [name, value] pairs, or as an object of name: value.
Result<update::Headers> headers_arg(const Invocation& call) {
  // An absent or null headers argument gives an empty list. In object form the pairs follow the
  // JSON object's iteration order.
  const Json* value = find(call, "headers");
  update::Headers headers;
  if (value == nullptr) return headers;
  // Any non-string value or malformed pair refuses the whole argument; no partial list is
  // returned.
  auto bad = [&call] { return invalid(call, "headers", "expected a list of [name, value] pairs"); };
  if (value->is_object()) {
    for (const auto& [name, text] : value->items()) {
      if (!text.is_string()) return bad();
      headers.emplace_back(name, text.get<std::string>());
    }
    return headers;
  }
  // Anything other than an object or an array, such as a string or a number, is refused.
  if (!value->is_array()) return bad();
  for (const Json& pair : *value) {
    // Each element must be a two-element array of strings, e.g. ["Accept", "application/json"].
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return bad();
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// Collects the options shared by check and the downloads. It stops at the first invalid one, in
// the order headers, timeout, proxy. Timeout and proxy stay unset when not given.
Result<update::DownloadOptions> download_options(const Invocation& call) {
  update::DownloadOptions options;
  auto headers = headers_arg(call);
  if (!headers) return Error{headers.error()};
  options.headers = std::move(headers.value());
  auto timeout = optional_count(call, "timeout");
  if (!timeout) return Error{timeout.error()};
  options.timeout_ms = timeout.value();
  auto proxy = optional_text(call, "proxy");
  if (!proxy) return Error{proxy.error()};
  options.proxy = proxy.value();
  return options;
}

// Progress goes to the calling window as the event the page named in
// `onEvent`; without one it goes nowhere.
Result<update::DownloadEvents> event_channel(const Invocation& call, EventHub& events) {
  auto name = optional_text(call, "onEvent");
  if (!name) return Error{name.error()};
  // An empty DownloadEvents is returned, and it is passed on to the updater as it is.
  if (!name.value()) return update::DownloadEvents();
  // The name is checked before any closure is built, so a bad name refuses the whole command.
  if (!valid_event_name(*name.value())) return invalid(call, "onEvent", "invalid event name");
  // The closure copies the window label and the event name but holds the EventHub by reference, so
  // the hub must outlive any download still reporting. Every message has the shape {"event": kind,
  // "data": {...}}.
  return update::DownloadEvents([&events, label = call.caller.window_label,
                                 event = *name.value()](const update::DownloadEvent& happened) {
    Json message;
    switch (happened.kind) {
      case update::DownloadEvent::Kind::Started:
        // contentLength is JSON null when content_length is empty.
        message = {{"event", "Started"},
                   {"data", {{"contentLength", happened.content_length ? Json(*happened.content_length)
                                                                       : Json(nullptr)}}}};
        break;
      case update::DownloadEvent::Kind::Progress:
        message = {{"event", "Progress"}, {"data", {{"chunkLength", happened.chunk_length}}}};
        break;
      case update::DownloadEvent::Kind::Finished:
        // Finished carries no data field.
        message = {{"event", "Finished"}};
        break;
    }
    events.emit_to(label, event, message.dump());
  });
}

// Runs `work` on its own thread; its answer is given on the main thread.
AsyncHandler off_main_thread(platform::Platform& platform,
                             std::function<std::function<Reply()>(const Invocation&, Reply&)> prepare) {
  return [&platform, prepare = std::move(prepare)](const Invocation& call, Respond respond) {
    // Starts as JSON null; prepare overwrites it with an Error whenever it returns an empty
    // function.
    Reply refused = Json(nullptr);
    std::function<Reply()> work = prepare(call, refused);
    // An empty work function means the arguments were refused. The answer is given at once on the
    // calling thread, and no thread is started.
    if (!work) return respond(std::move(refused));
    // The thread is detached and never joined, so `platform`, and anything `work` holds by
    // reference such as the updater, must outlive it.
    std::thread([&platform, work = std::move(work), respond = std::move(respond)] {
      // The reply is held through a shared_ptr so the copyable task given to run_on_main_thread
      // can move it into `respond` without copying it.
      auto reply = std::make_shared<Reply>(work());
      // Blocks this worker until `respond` has run on the main thread, or until the loop refuses
      // the task.
      Status delivered = platform.run_on_main_thread([respond, reply] {
        respond(std::move(*reply));
        return Status{};
      });
      (void)delivered;  // the loop has ended: nobody is left to answer
    }).detach();
  };
}

}  // namespace

// Every prepare step runs before any thread starts, so argument errors are answered synchronously.
void register_updater_operations(CommandBridge& bridge, update::Updater& updater,
                                 platform::Platform& platform, EventHub& events) {
  bridge.add_operation(
      "updater.check", off_main_thread(platform, [&updater](const Invocation& call, Reply& refused) {
        update::CheckOptions options;
        // All three inputs are read before any is checked. Errors are reported in the order
        // download options, target, allowDowngrades.
        auto download = download_options(call);
        auto target = optional_text(call, "target");
        const Json* downgrades = find(call, "allowDowngrades");
        // The comma expression stores the refusal and returns an empty function in one statement;
        // off_main_thread reads that empty function as a refusal.
        if (!download) return refused = Error{download.error()}, std::function<Reply()>();
        if (!target) return refused = Error{target.error()}, std::function<Reply()>();
        if (downgrades != nullptr && !downgrades->is_boolean()) {
          refused = invalid(call, "allowDowngrades",
                            "invalid type: " + describe_value(*downgrades) + ", expected a boolean");
          return std::function<Reply()>();
        }
        options.headers = std::move(download.value().headers);
        options.timeout_ms = download.value().timeout_ms;
        options.proxy = download.value().proxy;
        options.target = target.value();
        // An absent or null allowDowngrades means false.
        options.allow_downgrades = downgrades != nullptr && downgrades->get<bool>();
        // The options are copied into the closure, so the worker owns them; the updater is held by
        // reference and must outlive every running check.
        return std::function<Reply()>([&updater, options] { return updater.check(options); });
      }));

  // Builds the prepare step for both download commands; `install` decides which updater call the
  // work makes.
  auto download_like = [&updater, &events](bool install) {
    return [&updater, &events, install](const Invocation& call, Reply& refused) {
      auto rid = required_count(call, "rid");
      auto options = download_options(call);
      auto channel = event_channel(call, events);
      // When several inputs are bad, the first reported is rid, then options, then onEvent.
      if (!rid) return refused = Error{rid.error()}, std::function<Reply()>();
      if (!options) return refused = Error{options.error()}, std::function<Reply()>();
      if (!channel) return refused = Error{channel.error()}, std::function<Reply()>();
      return std::function<Reply()>([&updater, install, rid = rid.value(), options = options.value(),
                                     channel = channel.value()]() -> Reply {
        // download_and_install answers null on success. download answers with what
        // updater.download returned, converted to JSON.
        if (install) {
          Status done = updater.download_and_install(rid, options, channel);
          if (!done) return Error{done.error()};
          return Json(nullptr);
        }
        auto bytes = updater.download(rid, options, channel);
        if (!bytes) return Error{bytes.error()};
        return Json(bytes.value());
      });
    };
  };
  bridge.add_operation("updater.download", off_main_thread(platform, download_like(false)));
  bridge.add_operation("updater.download_and_install", off_main_thread(platform, download_like(true)));
  bridge.add_operation(
      "updater.install", off_main_thread(platform, [&updater](const Invocation& call, Reply& refused) {
        // Both ids are required; a missing updateRid is reported before bytesRid.
        auto update_rid = required_count(call, "updateRid");
        auto bytes_rid = required_count(call, "bytesRid");
        if (!update_rid) return refused = Error{update_rid.error()}, std::function<Reply()>();
        if (!bytes_rid) return refused = Error{bytes_rid.error()}, std::function<Reply()>();
        return std::function<Reply()>([&updater, update_rid = update_rid.value(),
                                       bytes_rid = bytes_rid.value()]() -> Reply {
          Status done = updater.install(update_rid, bytes_rid);
          if (!done) return Error{done.error()};
          return Json(nullptr);
        });
      }));
}

}  // namespace tessary::shell
