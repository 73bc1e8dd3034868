// The web view's context: the private scheme the page is served from, and the
// folders of its local storage and caches.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/gtk/glib_util.h"
#include "platform/gtk/page_hooks.h"

namespace tessary::platform::gtk {

inline constexpr const char* kPrivateScheme = "tessary";
inline constexpr const char* kPrivateOrigin = "tessary://localhost";

struct WebContextSetup {
  std::string data_dir;   // $XDG_DATA_HOME/<appIdentifier>
  std::string cache_dir;  // $XDG_CACHE_HOME/<appIdentifier>
};

// `serve` must outlive the context (it is kept by the returned context).
Result<GObjectPtr<WebKitWebContext>> create_web_context(const WebContextSetup& setup,
                                                        std::shared_ptr<PageHooks> hooks);

// True when `uri` is a page of the private scheme.
bool is_private_page(std::string_view uri);

}  // namespace tessary::platform::gtk
