/*
 * Builds the WebKit context the page runs in and serves the private scheme from PageHooks.
 * create_web_context makes the data and cache folders and a website data manager over them. It
 * marks the scheme secure and CORS-enabled and registers answer as its handler, with a heap-held
 * shared_ptr to the hooks that WebKit frees later. answer parses each request, refuses anything
 * not for host localhost, and wraps the hooks' reply into a URI scheme response.
 */
#include "platform/gtk/web_context.h"

#include <libsoup/soup.h>

#include "platform/gtk/gtk_log.h"

namespace tessary::platform::gtk {
namespace {

// Only 200 and 404 get their standard phrases; any other code of 400 or more reads Error and
// anything lower reads OK, so 302 gives OK.
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return status >= 400 ? "Error" : "OK";
  }
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  // data is the heap-held shared_ptr registered in create_web_context.
  auto* hooks = static_cast<std::shared_ptr<PageHooks>*>(data);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  GUri* uri = g_uri_parse(uri_text, G_URI_FLAGS_NONE, nullptr);
  const bool local_host = uri != nullptr && g_uri_get_host(uri) != nullptr &&
                          g_str_equal(g_uri_get_host(uri), "localhost");
  std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);
  if (!local_host || !(*hooks)->serve) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s", uri_text));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }

  SchemeReply reply = (*hooks)->serve(path);
  // The body moves into a heap string owned by the GBytes, whose free function deletes it once the
  // stream no longer needs it, so the body is not copied.
  auto* body = new std::string(std::move(reply.body));
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owner) { delete static_cast<std::string*>(owner); },
      body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream keeps its own reference, so ours is dropped at once.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status),
                                        reason_phrase(reply.status));
  if (!reply.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  }
  // Headers are appended, so a name listed twice in reply.headers is sent twice.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool is_private_page(std::string_view uri) {
  const std::string prefix = std::string(kPrivateOrigin) + "/";
  // substr clamps to the string's length, so a URI shorter than the prefix just compares unequal.
  return uri.substr(0, prefix.size()) == prefix;
}

Result<GObjectPtr<WebKitWebContext>> create_web_context(const WebContextSetup& setup,
                                                        std::shared_ptr<PageHooks> hooks) {
  // 0700 keeps the folders to the user; folders that already exist count as success.
  if (g_mkdir_with_parents(setup.data_dir.c_str(), 0700) != 0 ||
      g_mkdir_with_parents(setup.cache_dir.c_str(), 0700) != 0) {
    return make_error("couldn't create the web view's data folders under " + setup.data_dir +
                      " and " + setup.cache_dir);
  }
  GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", setup.data_dir.c_str(),
                   "base-cache-directory", setup.cache_dir.c_str(), nullptr)));
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // Secure: crypto.subtle and localStorage need a secure origin. CORS-enabled:
  // module scripts and fonts are fetched in CORS mode.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPrivateScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPrivateScheme);

  // WebKit calls the destroy function when it drops the handler, which frees the heap shared_ptr
  // and may release the last owner of the hooks.
  webkit_web_context_register_uri_scheme(
      context.get(), kPrivateScheme, &answer, new std::shared_ptr<PageHooks>(std::move(hooks)),
      [](gpointer data) { delete static_cast<std::shared_ptr<PageHooks>*>(data); });
  // The document-viewer cache model turns the memory cache off.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace tessary::platform::gtk
