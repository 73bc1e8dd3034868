/*
 * Tests for the page server: how a request path resolves to an embedded asset, which content type
 * and Content-Security-Policy go with it, how nonce placeholders in the HTML are replaced on each
 * response, and how the embed generator checks a page build. The embedded fixture bundle carries
 * the profile and five Brotli-compressed files. The other tests build small config::Bundle values
 * by hand, with real compressed bytes taken from the fixture or from the local brotli helper, so
 * that serve_asset can decompress them. The generator tests run the external tool through the
 * shell and read back its exit status and error output.
 */
#include "page/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace tessary::shell {
namespace {

namespace fs = std::filesystem;

// The fixture page build is embedded by the same generator as the real one.
const config::Bundle& bundle() { return config::embedded_bundle(); }

// Compressed bytes kept alive for the test's bundles.
std::span<const std::uint8_t> brotli(const std::string& text) {
  // Each buffer stays owned here for the rest of the process, so the span returned below stays
  // valid after the call; the unique_ptr keeps each buffer in place however the outer vector
  // grows.
  static std::vector<std::unique_ptr<std::vector<std::uint8_t>>> keep;
  // Sized to the encoder's worst case for this input so compression cannot run out of room; size
  // goes in as the capacity and comes back as the number of bytes written.
  auto out = std::make_unique<std::vector<std::uint8_t>>(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out->size();
  // Quality 5 with the default window; a failed compression shows up as a test failure, not an
  // exception.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out->data()));
  // Shrinks to the real compressed length before the span is taken.
  out->resize(size);
  keep.push_back(std::move(out));
  return *keep.back();
}

// The policy expected on the fixture's HTML. It has the same directive order and fixed sources
// that ContentSecurityPolicy.HashesNoncesAndSelf checks, filled in with the fixture's own hash and
// origins.
const std::string kFixtureCsp =
    "default-src 'self'; "
    "script-src 'self' 'sha256-mtrmophsW3ChP0kUyDIyzdG/n2IHhEQWga7cYeSbROA='; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: data: blob: https://*.example.test; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost https://*.example.test wss://*.example.test";

// The profile fields must match the fixture. Comparing the served JavaScript with the file on disk
// shows that the embedded copy decompresses back to the original bytes.
TEST(EmbeddedBundle, CarriesProfileAndCompressedPage) {
  const auto& b = bundle();
  EXPECT_EQ(b.product_name, "Tessary Vodivuved");
  EXPECT_EQ(b.version, "1.1.0");
  EXPECT_EQ(b.app_identifier, "com.tessary.vodivuved.desktop");
  EXPECT_EQ(b.url_scheme, "tessary-companion");
  EXPECT_EQ(b.update_public_key, "dGVzdCBrZXk=");
  EXPECT_EQ(b.script_hash_source.size(), 53u);
  ASSERT_EQ(b.assets.size(), 5u);
  // Reads the uncompressed source of the same asset from the fixture folder.
  std::ifstream original(std::string(TESSARY_FIXTURE_DIR) + "/dist/assets/index-Fx1.js");
  const std::string expected((std::istreambuf_iterator<char>(original)), {});
  auto served = serve_asset(b, "/assets/index-Fx1.js");
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served.value().body, expected);
}

// Each request maps to a served path, a content type and a policy, and only HTML gets a policy.
// The cases show that a route with no file of its own falls back to index.html, that a trailing
// slash is dropped, that a path without a leading slash is accepted, and that fonts are typed
// application/font-woff.
TEST(ServeAsset, ContentTypesAndPolicyOnlyOnHtml) {
  const struct {
    const char* request;
    const char* served;
    const char* type;
    bool policy;
  } cases[] = {
      {"/", "index.html", "text/html", true},
      {"/index.html", "index.html", "text/html", true},
      {"/entries/new", "index.html", "text/html", true},
      {"/assets/index-Fx1.js", "assets/index-Fx1.js", "text/javascript", false},
      {"/assets/index-Fx2.css", "assets/index-Fx2.css", "text/css", false},
      {"/assets/dm-sans-latin-wght-normal-Fx3.woff2/", "assets/dm-sans-latin-wght-normal-Fx3.woff2",
       "application/font-woff", false},
      {"assets/dm-sans-latin-ext-wght-normal-Fx4.woff2", "assets/dm-sans-latin-ext-wght-normal-Fx4.woff2",
       "application/font-woff", false},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(bundle(), c.request);
    ASSERT_TRUE(served.ok()) << c.request;
    EXPECT_EQ(served.value().path, c.served) << c.request;
    EXPECT_EQ(served.value().content_type, c.type) << c.request;
    // Comparing as optionals checks that responses other than HTML carry no policy at all, not
    // merely an empty one.
    EXPECT_EQ(served.value().content_security_policy,
              c.policy ? std::optional(kFixtureCsp) : std::nullopt) << c.request;
  }
}

// resolve_asset tries its candidates in a fixed order and falls back to index.html. A bundle
// without index.html exercises the not-found path, which both returns the error and logs it.
TEST(ServeAsset, LookupOrderAndNotFound) {
  // Real compressed bytes under made-up names.
  const auto page = bundle().assets.front().brotli;
  // The two empty lists are the image and connection origins, as the policy test shows by
  // position. Every file shares the fixture's compressed page, because only the chosen path is
  // compared.
  const config::Bundle routes{"n", "v", "id", "s", "u", "k", {}, {}, "'sha256-h'",
                              {{"index.html", page}, {"entries/new.html", page},
                               {"entries/new/index.html", page}, {"about/index.html", page},
                               {"about", page}}};
  // Example: "//about" loses one slash and becomes "/about". Neither that path nor its .html or
  // /index.html forms exist, so it falls back to index.html.
  const std::pair<const char*, const char*> cases[] = {
      {"/entries/new", "entries/new.html"},   // path + ".html" before path + "/index.html"
      {"/about", "about"},                    // the path itself first
      {"/about/", "about"},                   // one trailing slash stripped
      {"//about", "index.html"},              // only one leading slash stripped
      {"/elsewhere", "index.html"},
  };
  for (const auto& [request, expected] : cases) {
    auto resolved = resolve_asset(routes, request);
    ASSERT_TRUE(resolved.ok()) << request;
    EXPECT_EQ(resolved.value()->path, expected) << request;
  }
  // This bundle has no index.html, so the fallback fails as well and the error names the request
  // with its leading slash stripped.
  const config::Bundle empty{"n", "v", "id", "s", "u", "k", {}, {}, "'sha256-h'", {{"app.js", page}}};
  // Captures logged lines so that the error's level and target can be checked.
  testing::LogCapture log;
  auto missing = resolve_asset(empty, "/entries/new");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "asset not found: entries/new");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[ERROR][tessary_vodivuved_desktop_lib::assets] asset not found: entries/new"});
}

// The origin lists come after the fixed sources of img-src and connect-src. The hash source
// follows 'self' in script-src. The nonce lists go last in script-src and style-src, in the order
// given.
TEST(ContentSecurityPolicy, HashesNoncesAndSelf) {
  const config::Bundle b{"n", "v", "id", "s", "u", "k", {"https://img.test"}, {"https://api.test", "wss://api.test"},
                         "'sha256-h'", {}};
  EXPECT_EQ(content_security_policy(b, {"'nonce-1'"}, {"'nonce-2'", "'nonce-3'"}),
            "default-src 'self'; script-src 'self' 'sha256-h' 'nonce-1'; "
            "style-src 'self' 'unsafe-inline' 'nonce-2' 'nonce-3'; img-src 'self' asset: data: blob: https://img.test; "
            "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost https://api.test wss://api.test");
}

// Placeholders are numbered by kind, not by position: both script placeholders get 41 and 42
// before the style one gets 43, as the expected body shows. The same numbers appear as nonce
// sources, and empty origin lists leave img-src and connect-src with only their fixed sources.
TEST(ContentSecurityPolicy, NoncePlaceholdersGetFreshNumbers) {
  const auto page = brotli(
      "<script nonce=\"__TESSARY_SCRIPT_NONCE__\"></script><style nonce=\"__TESSARY_STYLE_NONCE__\">"
      "</style><script nonce=\"__TESSARY_SCRIPT_NONCE__\"></script>");
  const config::Bundle b{"n", "v", "id", "s", "u", "k", {}, {}, "'sha256-h'", {{"index.html", page}}};
  // serve_asset takes a callable for each fresh number; a counter makes the nonces predictable.
  std::uint64_t next = 41;
  auto served = serve_asset(b, "/", [&] { return next++; });
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served.value().body,
            "<script nonce=\"41\"></script><style nonce=\"43\"></style><script nonce=\"42\"></script>");
  EXPECT_EQ(served.value().content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-h' 'nonce-41' 'nonce-42'; "
            "style-src 'self' 'unsafe-inline' 'nonce-43'; img-src 'self' asset: data: blob:; "
            "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost");
  // Every response draws new numbers.
  auto again = serve_asset(b, "/", [&] { return next++; });
  ASSERT_TRUE(again.ok());
  // The counter now starts at 44, so the second body cannot equal the first.
  EXPECT_NE(again.value().body, served.value().body);
}

// Bytes that do not decode as Brotli must fail the request with an error, not serve anything.
TEST(ServeAsset, CorruptCompressedDataIsAnError) {
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  const config::Bundle b{"n", "v", "id", "s", "u", "k", {}, {}, "'sha256-h'", {{"index.html", garbage}}};
  auto served = serve_asset(b, "/");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), "corrupt embedded asset");
}

// Runs the generator on `dist`; returns its exit status and error output.
std::pair<int, std::string> run_generator(const fs::path& dist) {
  // Output and error files have fixed names under the test temp folder, and each run overwrites
  // them.
  const fs::path out = fs::path(::testing::TempDir()) / "tessary-embed-out.cpp";
  const fs::path err = fs::path(::testing::TempDir()) / "tessary-embed-err.txt";
  // Each argument is single-quoted for the shell, and stderr goes to the error file so the caller
  // can search its text.
  const std::string command = std::string("'") + TESSARY_EMBED_TOOL + "' --dist '" + dist.string() +
                              "' --profile '" + TESSARY_FIXTURE_DIR + "/profile.json' --output '" +
                              out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(err);
  // std::system returns a wait status, and WEXITSTATUS extracts the tool's exit code from it.
  return {WEXITSTATUS(status), std::string((std::istreambuf_iterator<char>(in)), {})};
}

// Each case writes files whose content is their own name into a fresh folder. Only the complete
// set of five may pass with status 0, and every other set must exit with 1.
TEST(EmbedGenerator, RefusesADistWithoutExactlyTheFivePageFiles) {
  const fs::path base = fs::path(::testing::TempDir()) / ("tessary-dist-" + std::to_string(::getpid()));
  const struct {
    const char* name;
    std::vector<std::string> files;
    int status;
  } cases[] = {
      {"complete", {"index.html", "assets/a.js", "assets/a.css", "assets/f1.woff2", "assets/f2.woff2"}, 0},
      {"one font", {"index.html", "assets/a.js", "assets/a.css", "assets/f1.woff2"}, 1},
      {"extra file", {"index.html", "assets/a.js", "assets/a.css", "assets/f1.woff2", "assets/f2.woff2", "favicon.ico"}, 1},
      {"two pages", {"index.html", "other.html", "assets/a.js", "assets/a.css", "assets/f1.woff2", "assets/f2.woff2"}, 1},
      {"missing", {}, 1},
  };
  for (const auto& c : cases) {
    const fs::path dist = base / c.name;
    // Removes leftovers from an earlier run so each case sees only its own files.
    fs::remove_all(dist);
    for (const auto& file : c.files) {
      fs::create_directories((dist / file).parent_path());
      std::ofstream(dist / file) << file;
    }
    auto [status, error] = run_generator(dist);
    EXPECT_EQ(status, c.status) << c.name << ": " << error;
    // An empty list leaves the folder uncreated, which produces a different message that is
    // checked after the loop.
    if (c.status != 0 && !c.files.empty()) {
      EXPECT_NE(error.find("must hold exactly one .html, one .js, one .css and two .woff2 files"),
                std::string::npos) << error;
    }
  }
  // The missing case runs again here to check its own message, which differs from the file-count
  // refusal.
  auto [status, error] = run_generator(base / "missing");
  EXPECT_NE(error.find("not found; build the page first"), std::string::npos) << error;
}

}  // namespace
}  // namespace tessary::shell
