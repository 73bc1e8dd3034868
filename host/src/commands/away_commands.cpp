/*
 * Registers the four away-from-the-desk host commands on the bridge and checks their arguments.
 * Each handler captures the context by reference and answers at once with a value or an error.
 * get_preferences and set_preferences reply with the preferences plus the shortcut route and
 * problem, while the notification commands pass a checked request or an id to the notifier and
 * reply null.
 */
#include "commands/away_commands.h"

namespace tessary::away {
namespace {

constexpr std::size_t kMaxNotificationText = 1000;
constexpr std::size_t kMaxNotificationActions = 3;

shell::Json preferences_reply(const Preferences& preferences, AwayCommandContext& context) {
  // An empty problem text is sent as JSON null, so the page sees null once the shortcut is bound.
  const std::string problem = context.shortcut_problem();
  return shell::Json{{"preferences", to_json(preferences)},
                     {"shortcutRoute", context.shortcut_route()},
                     {"shortcutProblem", problem.empty() ? shell::Json(nullptr) : shell::Json(problem)}};
}

// Serves only show_notification, so the command name is fixed in every message. The limit is on
// the string's size in bytes, not characters: a 1001-byte title is refused. allow_empty lets the
// body be empty, while an empty id or title is refused.
Result<std::string> text_arg(const shell::Json& args, const char* key, bool allow_empty) {
  const std::string where = std::string("invalid args `") + key + "` for command `show_notification`: ";
  if (!args.contains(key)) return make_error(where + "missing field `" + key + "`");
  const shell::Json& value = args.at(key);
  if (!value.is_string()) {
    return make_error(where + "invalid type: " + shell::describe_value(value) + ", expected a string");
  }
  std::string text = value.get<std::string>();
  if ((!allow_empty && text.empty()) || text.size() > kMaxNotificationText) {
    return make_error(where + "expected 1 to " + std::to_string(kMaxNotificationText) + " bytes");
  }
  return text;
}

}  // namespace

Result<NotificationRequest> read_notification_request(const shell::Json& args) {
  if (!args.is_object()) {
    return make_error("invalid args for command `show_notification`: expected an object");
  }
  NotificationRequest request;
  // Fields are checked in the order id, title, body; the first failure is returned and the later
  // fields are not read.
  auto id = text_arg(args, "id", false);
  if (!id) return make_error(id.error());
  auto title = text_arg(args, "title", false);
  if (!title) return make_error(title.error());
  auto body = text_arg(args, "body", true);
  if (!body) return make_error(body.error());
  request.id = id.value();
  request.title = title.value();
  request.body = body.value();
  const std::string where = "invalid args `actions` for command `show_notification`: ";
  // Absent or null actions leave the list empty. A value that is not an array gets the same "at
  // most 3 actions" message, and four actions are refused before any is read.
  if (args.contains("actions") && !args.at("actions").is_null()) {
    const shell::Json& actions = args.at("actions");
    if (!actions.is_array() || actions.size() > kMaxNotificationActions) {
      return make_error(where + "expected at most " + std::to_string(kMaxNotificationActions) +
                        " actions");
    }
    for (const shell::Json& action : actions) {
      // Each action must be an object whose id and label are non-empty strings; other keys are
      // ignored. One bad action rejects the whole request, including the actions before it.
      if (!action.is_object() || !action.contains("id") || !action.contains("label") ||
          !action.at("id").is_string() || !action.at("label").is_string() ||
          action.at("id").get<std::string>().empty() ||
          action.at("label").get<std::string>().empty()) {
        return make_error(where + "each action needs a text `id` and `label`");
      }
      request.actions.push_back(
          {action.at("id").get<std::string>(), action.at("label").get<std::string>()});
    }
  }
  return request;
}

void register_away_commands(shell::CommandBridge& bridge, AwayCommandContext& context) {
  bridge.add_host_command("get_preferences", [&context](const shell::Invocation&) -> shell::Reply {
    return preferences_reply(context.preferences.current(), context);
  });
  bridge.add_host_command("set_preferences", [&context](const shell::Invocation& call) -> shell::Reply {
    // A bytes payload is refused, and so is args without a preferences key. The whole value under
    // preferences goes to the service, which checks it itself.
    if (call.bytes || !call.args.is_object() || !call.args.contains("preferences")) {
      return Error{"invalid args `preferences` for command `set_preferences`: missing field `preferences`"};
    }
    auto stored = context.preferences.set(call.args.at("preferences"));
    if (!stored) return Error{stored.error()};
    // Replies with what set returned rather than the input, so the page sees the preferences as
    // stored.
    return preferences_reply(stored.value(), context);
  });
  bridge.add_host_command("show_notification", [&context](const shell::Invocation& call) -> shell::Reply {
    if (call.bytes) return Error{"invalid args for command `show_notification`: expected an object"};
    auto request = read_notification_request(call.args);
    if (!request) return Error{request.error()};
    // A failure from the notifier reaches the page as the error text.
    if (Status shown = context.notifier.show(request.value()); !shown) return Error{shown.error()};
    return shell::Json(nullptr);
  });
  bridge.add_host_command("withdraw_notification", [&context](const shell::Invocation& call) -> shell::Reply {
    // Unlike show_notification, an empty id passes this check.
    if (call.bytes || !call.args.is_object() || !call.args.contains("id") ||
        !call.args.at("id").is_string()) {
      return Error{"invalid args `id` for command `withdraw_notification`: expected a string"};
    }
    // The notifier's result is not examined here, so the reply is null whether or not a
    // notification with this id was shown.
    context.notifier.withdraw(call.args.at("id").get<std::string>());
    return shell::Json(nullptr);
  });
}

}  // namespace tessary::away
