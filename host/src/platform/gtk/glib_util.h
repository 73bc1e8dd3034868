// Small RAII owners for GLib/GObject allocations used across the GTK platform.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace tessary::platform::gtk {

// Tolerates null, so GObjectPtr can directly hold the result of a call that may return nothing.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  // g_free already ignores null, so this deleter has no check.
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const {
    if (variant != nullptr) g_variant_unref(variant);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Falls back when either the error or its message is null, so callers can pass error.get() without
// testing it first.
inline std::string error_text(const GError* error, const char* fallback = "unknown error") {
  return error != nullptr && error->message != nullptr ? std::string(error->message) : fallback;
}

}  // namespace tessary::platform::gtk
