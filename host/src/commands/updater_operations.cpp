/*
 * Registers the updater.* commands, which run checks, downloads and installs on detached worker
 * threads instead of the main thread. Each command has two steps. A Prepare step reads and checks
 * the arguments on the main thread, and it either refuses at once or returns a Work closure.
 * off_main_thread runs that closure on a new thread, turns any exception into an error, and posts
 * the reply back through the platform's main-thread queue. Downloads can report progress to the
 * calling window as events under a name the page chooses.
 */
#include "commands/updater_operations.h"

#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "bridge/operation_args.h"

namespace tessary::shell {
namespace {

using args::invalid;

// Absent and null both read as none.
Result<std::optional<std::uint64_t>> optional_count(const Invocation& call, std::string_view key) {
  // A present, non-null value must pass args::unsigned_int, whose error is passed through.
  const Json* value = args::find(call, key);
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  auto count = args::unsigned_int(call, key);
  if (!count) return Error{count.error()};
  return std::optional<std::uint64_t>(count.value());
}

// Headers as a list of [name, value] pairs, or as an object of name: value.
Result<update::Headers> headers_arg(const Invocation& call) {
  // Absent or null gives an empty header list.
  const Json* value = args::find(call, "headers");
  update::Headers headers;
  if (value == nullptr || value->is_null()) return headers;
  // Both accepted shapes share one error message.
  auto bad = [&call] { return invalid(call, "headers", "expected a list of [name, value] pairs"); };
  if (value->is_object()) {
    // Object form: every value must be a string.
    for (const auto& [name, text] : value->items()) {
      if (!text.is_string()) return bad();
      headers.emplace_back(name, text.get<std::string>());
    }
    return headers;
  }
  if (!value->is_array()) return bad();
  for (const Json& pair : *value) {
    // List form: every entry must be exactly two strings, as in [["Accept", "x"]]; the first bad
    // entry rejects the whole list.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return bad();
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// Collects the headers, the timeout in milliseconds and the proxy; any invalid one rejects the
// call.
Result<update::DownloadOptions> download_options(const Invocation& call) {
  update::DownloadOptions options;
  auto headers = headers_arg(call);
  if (!headers) return Error{headers.error()};
  options.headers = std::move(headers.value());
  auto timeout = optional_count(call, "timeout");
  if (!timeout) return Error{timeout.error()};
  options.timeout_ms = timeout.value();
  auto proxy = args::optional_text(call, "proxy");
  if (!proxy) return Error{proxy.error()};
  options.proxy = proxy.value();
  return options;
}

// Progress goes to the calling window as the event the page named in
// `onEvent`; without one it goes nowhere.
Result<update::DownloadEvents> event_channel(const Invocation& call, EventHub& events) {
  auto name = args::optional_text(call, "onEvent");
  if (!name) return Error{name.error()};
  // Without onEvent a default DownloadEvents is returned, so nothing is emitted.
  if (!name.value()) return update::DownloadEvents();
  if (!valid_event_name(*name.value())) return invalid(call, "onEvent", "invalid event name");
  // Captures the caller's window label and the event name by value, so progress goes to the window
  // that called. events is captured by reference and must outlive the download.
  return update::DownloadEvents([&events, label = call.caller.window_label,
                                 event = *name.value()](const update::DownloadEvent& happened) {
    Json message;
    switch (happened.kind) {
      case update::DownloadEvent::Kind::Started:
        message = {{"event", "Started"},
                   {"data", {{"contentLength", happened.content_length ? Json(*happened.content_length)
                                                                       : Json(nullptr)}}}};
        break;
      case update::DownloadEvent::Kind::Progress:
        message = {{"event", "Progress"}, {"data", {{"chunkLength", happened.chunk_length}}}};
        break;
      case update::DownloadEvent::Kind::Finished:
        message = {{"event", "Finished"}};
        break;
    }
    events.emit_to(label, event, message.dump());
  });
}

using Work = std::function<Reply()>;
// Reads the call's arguments on the main thread: the work to run, or the
// refusal to answer at once.
using Prepare = std::function<Result<Work>(const Invocation&)>;

// An exception on a worker thread would end the process: it becomes the
// operation's error instead.
Reply run_caught(const Work& work) {
  // bad_alloc is caught before std::exception, which it derives from, so it gets its own message.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"the operation failed"};
  }
}

// Runs the prepared work on its own thread; its answer is given on the main thread.
AsyncHandler off_main_thread(platform::Platform& platform, Prepare prepare) {
  return [&platform, prepare = std::move(prepare)](const Invocation& call, Respond respond) {
    // Preparation runs synchronously on the calling thread; a refusal is answered at once, without
    // starting a thread.
    Result<Work> work = prepare(call);
    if (!work) return respond(Error{work.error()});
    // The thread is detached, so everything it uses must outlive it: platform is captured by
    // reference, and the work closure holds its own copies of the arguments.
    std::thread([&platform, work = std::move(work.value()), respond = std::move(respond)] {
      // Kept in a shared_ptr so the main-thread callback, itself copied by value, can move the
      // reply out when it runs.
      auto reply = std::make_shared<Reply>(run_caught(work));
      Status delivered = platform.run_on_main_thread([respond, reply] {
        respond(std::move(*reply));
        return Status{};
      });
      (void)delivered;  // the loop has ended: nobody is left to answer
    }).detach();
  };
}

// Turns a Status into null on success, or into its error.
Reply null_or_error(const Status& status) {
  if (!status) return Error{status.error()};
  return Json(nullptr);
}

}  // namespace

// updater, platform and events are captured by reference and used from worker threads, so they
// must outlive all pending work.
void register_updater_operations(CommandBridge& bridge, update::Updater& updater,
                                 platform::Platform& platform, EventHub& events) {
  bridge.add_operation(
      "updater.check", off_main_thread(platform, [&updater](const Invocation& call) -> Result<Work> {
        auto download = download_options(call);
        if (!download) return Error{download.error()};
        auto target = args::optional_text(call, "target");
        if (!target) return Error{target.error()};
        auto downgrades = args::optional_boolean(call, "allowDowngrades", false);
        if (!downgrades) return Error{downgrades.error()};
        // Check options reuse the download options and add target and allowDowngrades, which
        // defaults to false.
        update::CheckOptions options;
        options.headers = std::move(download.value().headers);
        options.timeout_ms = download.value().timeout_ms;
        options.proxy = download.value().proxy;
        options.target = target.value();
        options.allow_downgrades = downgrades.value();
        // options is copied into the closure because the Invocation is not kept once preparation
        // ends.
        return Work([&updater, options] { return updater.check(options); });
      }));

  // One factory serves both download commands: `install` chooses between replying with the
  // download result and installing directly.
  auto download_like = [&updater, &events](bool install) {
    return [&updater, &events, install](const Invocation& call) -> Result<Work> {
      auto rid = args::unsigned_int(call, "rid");
      if (!rid) return Error{rid.error()};
      auto options = download_options(call);
      if (!options) return Error{options.error()};
      auto channel = event_channel(call, events);
      if (!channel) return Error{channel.error()};
      return Work([&updater, install, rid = rid.value(), options = options.value(),
                   channel = channel.value()]() -> Reply {
        if (install) return null_or_error(updater.download_and_install(rid, options, channel));
        auto bytes = updater.download(rid, options, channel);
        if (!bytes) return Error{bytes.error()};
        return Json(bytes.value());
      });
    };
  };
  bridge.add_operation("updater.download", off_main_thread(platform, download_like(false)));
  bridge.add_operation("updater.download_and_install", off_main_thread(platform, download_like(true)));
  bridge.add_operation(
      "updater.install", off_main_thread(platform, [&updater](const Invocation& call) -> Result<Work> {
        // Both rids must be unsigned integers and are passed to install unchanged.
        auto update_rid = args::unsigned_int(call, "updateRid");
        if (!update_rid) return Error{update_rid.error()};
        auto bytes_rid = args::unsigned_int(call, "bytesRid");
        if (!bytes_rid) return Error{bytes_rid.error()};
        return Work([&updater, update_rid = update_rid.value(), bytes_rid = bytes_rid.value()] {
          return null_or_error(updater.install(update_rid, bytes_rid));
        });
      }));
}

}  // namespace tessary::shell
