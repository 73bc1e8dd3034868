/*
 * Performs one blocking HTTP GET for the update facility through libsoup, and runs a command
 * through pkexec. get builds a fresh session on a private main context made the thread default,
 * then sends the message. It hands the status line and length to on_head, then reads the body in
 * 64 KiB pieces into on_chunk until the stream ends or a callback answers false.
 * run_with_administrator_rights spawns pkexec synchronously and turns its wait status into the
 * command's exit code or an error text.
 */
#include "platform/gtk/soup_transport.h"

#include <libsoup/soup.h>

#include <sys/wait.h>

#include <array>

#include "platform/gtk/glib_util.h"

namespace tessary::platform::gtk {

Status SoupTransport::get(const update::HttpRequest& request,
                          const std::function<bool(const update::HttpResponseHead&)>& on_head,
                          const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) {
  // A session belongs to the thread that made it: this worker's own context.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // Undoes the push and drops the context on every return path, the early error returns included.
  // The session and message are declared later, so they are released before this runs.
  struct PopContext {
    GMainContext* context;
    ~PopContext() {
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    }
  } pop{context};

  GObjectPtr<SoupSession> session(soup_session_new());
  if (request.timeout_ms) {
    // The session counts whole seconds; round up so a short limit still allows some time.
    const auto seconds = static_cast<guint>((*request.timeout_ms + 999) / 1000);
    // For example 1500 ms becomes (1500 + 999) / 1000 = 2 seconds and 1 ms becomes 1, while 0 ms
    // stays 0.
    soup_session_set_timeout(session.get(), seconds);
  }
  if (request.proxy) {
    // One proxy URI for every scheme, with no hosts exempted.
    GObjectPtr<GProxyResolver> resolver(g_simple_proxy_resolver_new(request.proxy->c_str(), nullptr));
    soup_session_set_proxy_resolver(session.get(), resolver.get());
  }
  GObjectPtr<SoupMessage> message(soup_message_new("GET", request.url.c_str()));
  // soup_message_new answers null when the URL cannot be parsed, so a bad address fails before any
  // network work.
  if (!message) return make_error("invalid address " + request.url);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers) {
    // User-Agent goes on the session rather than the message. Every other header replaces an
    // earlier value of the same name, so a later duplicate wins.
    if (name == "User-Agent") {
      soup_session_set_user_agent(session.get(), value.c_str());
    } else {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
  }

  GError* raw_error = nullptr;
  // Blocks until the response head has arrived, and the body is then read from the returned
  // stream. A null stream means the request failed before any response.
  GObjectPtr<GInputStream> body(soup_session_send(session.get(), message.get(), nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!body) return make_error(error_text(error.get(), "the request failed"));

  update::HttpResponseHead head;
  head.status = soup_message_get_status(message.get());
  const char* reason = soup_message_get_reason_phrase(message.get());
  head.reason = reason != nullptr ? reason : "";
  SoupMessageHeaders* response_headers = soup_message_get_response_headers(message.get());
  // The length is known only for a Content-Length body; chunked or close-delimited responses leave
  // head.content_length unset.
  if (soup_message_headers_get_encoding(response_headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    head.content_length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(response_headers));
  }
  // A false from on_head ends the call as a success without reading the body.
  if (!on_head(head)) {
    g_input_stream_close(body.get(), nullptr, nullptr);
    return {};
  }
  // One buffer is reused for every read, so each span given to on_chunk is valid only during that
  // call.
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (true) {
    raw_error = nullptr;
    const gssize read = g_input_stream_read(body.get(), buffer.data(), buffer.size(), nullptr, &raw_error);
    if (read < 0) {
      GErrorPtr read_error(raw_error);
      return make_error(error_text(read_error.get(), "reading the response failed"));
    }
    // Zero bytes means the body ended; a false from on_chunk also stops, and both count as
    // success.
    if (read == 0) break;
    if (!on_chunk(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(read)))) break;
  }
  g_input_stream_close(body.get(), nullptr, nullptr);
  return {};
}

Result<int> run_with_administrator_rights(const std::vector<std::string>& argv) {
  // g_spawn_sync wants mutable char pointers. pkexec's name and each argument are copied into
  // strings that live until the spawn returns, and the list ends with a null entry.
  std::vector<gchar*> command;
  std::string pkexec = "pkexec";
  command.push_back(pkexec.data());
  std::vector<std::string> copies(argv);
  for (auto& arg : copies) command.push_back(arg.data());
  command.push_back(nullptr);
  GError* raw_error = nullptr;
  gint wait_status = 0;
  // G_SPAWN_SEARCH_PATH finds pkexec on PATH. The child inherits this process's environment, and
  // its output is not captured.
  if (!g_spawn_sync(nullptr, command.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, &wait_status, &raw_error)) {
    GErrorPtr error(raw_error);
    return make_error(error_text(error.get(), "couldn't ask for administrator rights"));
  }
  // A child ended by a signal has no exit code to report.
  if (!WIFEXITED(wait_status)) return make_error("the privileged helper did not finish");
  // pkexec answers 126 when the user dismissed the request and 127 when
  // authorisation failed.
  const int code = WEXITSTATUS(wait_status);
  if (code == 126) return make_error("the administrator's password was not given");
  if (code == 127) return make_error("authorisation failed");
  // Any other code is the command's own, 0 included.
  return code;
}

}  // namespace tessary::platform::gtk
