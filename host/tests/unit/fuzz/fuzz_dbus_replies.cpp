// The replies and signals of the session's peers as the program reads them
// (platform/gtk/dbus_replies): the first byte picks the reader, then comes a
// GVariant type string ending in a NUL and the serialised body in that type,
// as any peer may send it. Readers answer "not readable" for what they cannot
// read; what they answer is sound, and idle times go on into the tracker.
#include <cstdlib>
#include <cstring>

#include "away/away_tracker.h"
#include "platform/gtk/dbus_replies.h"

using namespace tessary;
namespace replies = platform::gtk::replies;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char* type = reinterpret_cast<const char*>(data + 1);
  const void* end = std::memchr(type, '\0', size - 1);
  // A message's body always has a definite type ("?" or "*" never travel).
  if (end == nullptr || !g_variant_type_string_is_valid(type) || !g_variant_type_is_definite(G_VARIANT_TYPE(type))) {
    return 0;
  }
  const std::size_t header = 1 + std::strlen(type) + 1;
  gpointer body = g_memdup2(data + header, size - header);
  platform::gtk::GVariantPtr value(g_variant_ref_sink(
      g_variant_new_from_data(G_VARIANT_TYPE(type), body, size - header, FALSE, g_free, body)));
  GVariant* v = value.get();
  switch (data[0] % 7) {
    case 0: {
      if (auto version = replies::portal_version(v); version && !g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) {
        std::abort();
      }
      break;
    }
    case 1: {
      if (auto path = replies::object_path(v); path && !g_variant_is_object_path(path->c_str())) std::abort();
      break;
    }
    case 2: {
      auto response = replies::portal_response(v);
      if (!response) break;
      if (auto session = replies::session_handle(response->results.get());
          session && !g_variant_is_object_path(session.value().c_str())) {
        std::abort();
      }
      (void)replies::bound_shortcuts(response->results.get());
      break;
    }
    case 3: {
      if (auto activated = replies::activation(v); activated && !g_variant_is_object_path(activated->session.c_str())) {
        std::abort();
      }
      break;
    }
    case 4:
    case 5: {
      auto idle = replies::idle_ms(data[0] % 7 == 4 ? replies::IdleReply::Mutter : replies::IdleReply::ScreenSaver, v);
      if (!idle) break;
      if (*idle < 0) std::abort();
      // As the session watcher hands it on: a running timer, an idle threshold of a minute.
      away::AwayTracker tracker(std::chrono::minutes(1), [] {
        return std::optional<tray_timer::TrayTimer>(tray_timer::TrayTimer{1, std::nullopt, 0});
      });
      std::optional<away::AwaySpan> ended;
      const away::Moment now{1'700'000'000'000, 5'000'000};
      const auto next = tracker.observe_idle(now, *idle, ended);
      if (next.count() <= 0) std::abort();
      tracker.observe_idle({now.wall_ms + 1000, now.boot_ms + 1000}, 0, ended);
      if (ended && (ended->end_ms < ended->start_ms)) std::abort();
      break;
    }
    default: (void)replies::preparing_for_sleep(v); break;
  }
  return 0;
}
