// The update download against a real HTTP server on the loopback interface:
// oversized answers are refused before or while reading, never held whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/gtk/soup_transport.h"
#include "update/updater.h"

namespace tessary::update {
namespace {

// Answers one GET with `head`, then sends body bytes until the client hangs up.
class EndlessServer {
 public:
  // Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads
  // back. On failure the test is marked failed, no thread starts and port_ stays 0.
  explicit EndlessServer(std::string head) : head_(std::move(head)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback interface";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown wakes the server thread if it is still blocked in accept, so the join cannot hang
  // when no client ever connected.
  ~EndlessServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  // The path is arbitrary, since serve answers any request the same way.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/release.tar.gz"; }
  std::uint64_t sent() const { return sent_; }

 private:
  void serve() {
    // Serves a single connection; each test case creates its own server.
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the request head; the request itself is never
    // inspected.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string body(64 * 1024, 'x');
    // MSG_NOSIGNAL makes a send on a closed connection fail instead of raising SIGPIPE, so the
    // loop ends once the client hangs up.
    bool open = ::send(client, head_.data(), head_.size(), MSG_NOSIGNAL) > 0;
    while (open) {
      const ssize_t n = ::send(client, body.data(), body.size(), MSG_NOSIGNAL);
      open = n > 0;
      // sent_ is atomic because the test thread can read it through sent() while this loop runs.
      if (open) sent_ += static_cast<std::uint64_t>(n);
    }
    ::close(client);
  }

  std::string head_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<std::uint64_t> sent_ = 0;
};

// Nothing ever connects to this address, because ManifestThenNetwork answers this URL from memory.
constexpr const char* kEndpoint = "https://127.0.0.1:1/latest.json";

// The manifest from memory, everything else over the network.
class ManifestThenNetwork final : public HttpTransport {
 public:
  explicit ManifestThenNetwork(std::string archive_url) : archive_url_(std::move(archive_url)) {}
  Status get(const HttpRequest& request, const std::function<bool(const HttpResponseHead&)>& on_head,
             const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) override {
    // Only the manifest URL is answered from memory; the archive URL goes through the real
    // SoupTransport to EndlessServer.
    if (request.url != kEndpoint) return network_.get(request, on_head, on_chunk);
    const std::string manifest = shell::Json{{"version", "9.0.0"}, {"url", archive_url_}, {"signature", "c2ln"}}.dump();
    // The body is delivered only when on_head accepts the head, just as a transport must stop when
    // its caller refuses.
    if (on_head({200, "OK", manifest.size()})) {
      on_chunk({reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()});
    }
    return {};
  }

 private:
  std::string archive_url_;
  platform::gtk::SoupTransport network_;
};

// Whichever way the size shows up, the download must fail with the same message naming the limit,
// and the install callback must never run.
TEST(DownloadLimit, OversizedArchivesAreRefusedByEitherRoute) {
  constexpr std::uint64_t kLimit = 1 << 20;
  const struct {
    const char* name;
    std::string head;
    std::uint64_t limit;
  } cases[] = {
      // Announced: refused from the head, with the default limit.
      {"huge Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n", kDefaultMaxArchiveBytes},
      // Not announced: reading stops once the body passes the limit.
      {"endless body", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kLimit},
  };
  for (const auto& c : cases) {
    EndlessServer server(c.head);
    ManifestThenNetwork transport(server.url());
    // The running version 1.1.0 is below the manifest's 9.0.0, so check reports an update to
    // download.
    UpdaterSettings settings{{kEndpoint}, "", SemVer::parse("1.1.0").value(), UpdateTarget{"linux", "x86_64", "app"},
                             "agent/1"};
    settings.max_archive_bytes = c.limit;
    bool installed = false;
    Updater updater(settings, transport,
                    [&installed](std::span<const std::uint8_t>) -> Status {
                      installed = true;
                      return {};
                    },
                    std::make_shared<shell::ResourceTable>());
    auto checked = updater.check({});
    ASSERT_TRUE(checked) << checked.error();
    // check answers JSON carrying a rid, which download_and_install takes to name the update it
    // found.
    const auto rid = checked.value()["rid"].get<std::uint64_t>();
    auto downloaded = updater.download_and_install(rid, {}, {});
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_EQ(downloaded.error(),
              "the update archive is larger than the limit of " + std::to_string(c.limit) + " bytes")
        << c.name;
    EXPECT_FALSE(installed);
  }
}

}  // namespace
}  // namespace tessary::update
