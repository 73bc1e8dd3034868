// What the GTK windows hand back to the application: answers of the private
// scheme, page calls through the bridge, link clicks and window events. The
// application wires these to the host core.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tessary::platform::gtk {

// One answer of the private scheme.
struct SchemeReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using SchemeServer = std::function<SchemeReply(std::string_view path)>;

// One call of the page: the JSON text the bridge script posted, the label of
// the window it came from, and whether that window shows a page of the private
// scheme. `reply` takes the JSON reply text and must be called exactly once,
// on the main thread, possibly later (a context menu answers when it closes).
struct PageCall {
  std::string window_label;
  bool from_local_page = false;
  std::string message;
};
using ReplyFn = std::function<void(std::string reply_json)>;
using PageCallHandler = std::function<void(PageCall call, ReplyFn reply)>;

struct PageHooks {
  SchemeServer serve;
  PageCallHandler on_call;
  // A click on an http(s)/mailto/tel link: hand it to the opener.
  std::function<void(std::string_view url)> open_link;
  std::function<void(Window& window, const WindowEvent& event)> on_window_event;
};

}  // namespace tessary::platform::gtk
