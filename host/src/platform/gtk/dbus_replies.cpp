/*
 * Turns D-Bus message bodies into plain values. Each reader first checks the GVariant's exact type
 * string with of_type, and on any mismatch it returns nullopt or an error instead of unpacking. It
 * then reads with borrowed string pointers and copies them into std::string, so nothing returned
 * points into the message. Child values it owns are held in GVariantPtr and released on every
 * return path. No state is shared, so the readers can be called in any order.
 */
#include "platform/gtk/dbus_replies.h"

#include <limits>

namespace tessary::platform::gtk::replies {
namespace {

// A null value counts as the wrong type, so a failed call's null reply can be passed straight in
// and reads as unreadable.
bool of_type(GVariant* value, const char* type) {
  return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE(type));
}

}  // namespace

std::optional<std::uint32_t> portal_version(GVariant* reply) {
  if (!of_type(reply, "(v)")) return std::nullopt;
  // The property comes wrapped twice: child 0 is the v box, and g_variant_get_variant takes out
  // what it holds.
  GVariantPtr boxed(g_variant_get_child_value(reply, 0));
  GVariantPtr inner(g_variant_get_variant(boxed.get()));
  if (!of_type(inner.get(), "u")) return std::nullopt;
  return g_variant_get_uint32(inner.get());
}

std::optional<std::string> object_path(GVariant* reply) {
  if (!of_type(reply, "(o)")) return std::nullopt;
  const gchar* path = nullptr;
  // The "&o" format borrows the path from reply, so the path is copied before returning.
  g_variant_get(reply, "(&o)", &path);
  return std::string(path);
}

std::optional<PortalResponse> portal_response(GVariant* parameters) {
  if (!of_type(parameters, "(ua{sv})")) return std::nullopt;
  PortalResponse response;
  GVariant* results = nullptr;
  // With "@a{sv}", results receives its own reference, and response.results takes ownership of it.
  g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
  response.results.reset(results);
  return response;
}

Result<std::string> session_handle(GVariant* results) {
  if (!of_type(results, "a{sv}")) return make_error("the portal answered no session");
  GVariantPtr handle(g_variant_lookup_value(results, "session_handle", nullptr));
  // Both an object path and a plain string are accepted, but the text must still be a valid object
  // path. "/a/b" passes and "abc" fails.
  if (of_type(handle.get(), "o") || of_type(handle.get(), "s")) {
    const gchar* text = g_variant_get_string(handle.get(), nullptr);
    if (g_variant_is_object_path(text)) return std::string(text);
  }
  return make_error("the portal answered no session");
}

Result<std::optional<std::vector<BoundShortcut>>> bound_shortcuts(GVariant* results) {
  if (!of_type(results, "a{sv}")) return make_error("the portal's answer is not a dictionary");
  GVariantPtr list(g_variant_lookup_value(results, "shortcuts", nullptr));
  // A missing "shortcuts" key gives a successful Result with an empty optional. This is different
  // from an empty list, which gives an engaged optional holding no shortcuts.
  if (!list) return std::optional<std::vector<BoundShortcut>>();
  if (!of_type(list.get(), "a(sa{sv})")) {
    return make_error(std::string("the portal listed the shortcuts as ") + g_variant_get_type_string(list.get()) +
                      ", not a(sa{sv})");
  }
  std::vector<BoundShortcut> bound;
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  // g_variant_iter_loop frees the previous round's id and properties on its own, so nothing is
  // freed here. A shortcut without trigger_description keeps an empty string.
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
    BoundShortcut shortcut{id, {}};
    const gchar* keys = nullptr;
    if (g_variant_lookup(properties, "trigger_description", "&s", &keys)) shortcut.trigger_description = keys;
    bound.push_back(std::move(shortcut));
  }
  return std::optional<std::vector<BoundShortcut>>(std::move(bound));
}

std::optional<Activation> activation(GVariant* parameters) {
  if (!of_type(parameters, "(osta{sv})")) return std::nullopt;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  // Only the session and the id are kept. The two nullptrs skip the timestamp and the options
  // dictionary.
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  return Activation{session, id};
}

std::optional<std::int64_t> idle_ms(IdleReply kind, GVariant* reply) {
  if (kind == IdleReply::Mutter) {
    if (!of_type(reply, "(t)")) return std::nullopt;
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    // Past this it is no idle time but a broken peer.
    if (ms > static_cast<guint64>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(ms);
  }
  if (!of_type(reply, "(u)")) return std::nullopt;
  guint32 ms = 0;
  g_variant_get(reply, "(u)", &ms);
  // A 32-bit count always fits in int64, so this path needs no range check.
  return static_cast<std::int64_t>(ms);
}

std::optional<bool> preparing_for_sleep(GVariant* parameters) {
  if (!of_type(parameters, "(b)")) return std::nullopt;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  // Any nonzero gboolean reads as true.
  return sleeping != FALSE;
}

}  // namespace tessary::platform::gtk::replies
