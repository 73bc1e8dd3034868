// The update facility: versions, manifests, signatures, the check and
// download against a scripted transport, and the folder swap of an install.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <map>

#include "test_support.h"
#include "update/minisign.h"
#include "update/update_install.h"
#include "update/update_release.h"
#include "update/updater.h"

namespace tessary::update {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
// Encodes the raw bytes of a text, so a whole signature or key file can be passed around as one
// base64 string.
std::string base64(std::string_view text) { return base64(std::vector<std::uint8_t>(text.begin(), text.end())); }

// Raw bytes of a text, with no terminator, so they can be compared directly with what the updater
// hands to its install callback.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A publisher's key pair and the minisign files it writes.
struct Signer {
  // Ed25519 key pair made fresh by libsodium for each Signer. Two Signers never share keys, even
  // when they are given the same id.
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  // Eight-byte key id written into every key and signature line. Verification compares it before
  // checking any signature, which lets a test tell a wrong key id apart from a failed signature.
  std::array<std::uint8_t, 8> key_id{};

  explicit Signer(std::uint8_t id) {
    // libsodium must be initialised before the key pair is made. The call may be repeated safely,
    // so every Signer makes it.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    key_id.fill(id);
  }

  // Builds the public key in minisign layout. The line holds the algorithm tag "Ed", then the key
  // id, then the 32-byte key, all in base64, under an untrusted comment line. The whole file text
  // is base64-encoded once more, which is the form the updater settings and
  // verify_release_signature take.
  std::string public_key_text() const {
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), pk.begin(), pk.end());
    return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
  }

  // Writes a complete minisign signature file, base64-encoded as a whole. With prehashed set, the
  // signed message is the 64-byte BLAKE2b hash of the data and the tag is "ED"; otherwise the data
  // itself is signed and the tag is "Ed".
  std::string sign(const std::vector<std::uint8_t>& data, const std::string& trusted_comment,
                   bool prehashed = true) const {
    std::vector<std::uint8_t> message = data;
    if (prehashed) {
      message.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(message.data(), message.size(), data.data(), data.size(), nullptr, 0);
    }
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), sk.data());
    std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    // The global signature covers the 64 signature bytes followed by the trusted comment text.
    // Changing the comment after signing therefore breaks this second signature even when the data
    // signature still holds, which is what the end of the Minisign test relies on.
    std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), sk.data());
    return base64("untrusted comment: signature from the publisher\n" + base64(line) +
                  "\ntrusted comment: " + trusted_comment + "\n" +
                  base64(std::vector<std::uint8_t>(global.begin(), global.end())) + "\n");
  }
};

// Unwraps the parse result, so use it only for texts the tests expect to be valid versions.
SemVer version(std::string_view text) { return SemVer::parse(text).value(); }

TEST(SemVer, ParsesAndOrdersByPrecedence) {
  // A leading "v" is dropped when parsing, so to_string never shows it. Each entry in the list
  // below is expected to be refused: too few or too many parts, a leading zero, a non-numeric
  // part, an empty pre-release or build, an empty pre-release identifier, and empty input.
  EXPECT_EQ(version("vv1.2.3").to_string(), "1.2.3");
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-beta..1", "1.2.3+", ""}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
  // Each pair ascends.
  const std::pair<const char*, const char*> ascending[] = {
      {"1.1.0", "1.1.1"},           {"1.1.9", "1.10.0"},           {"1.1.0-beta.1", "1.1.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},      {"1.0.0+build.1", "1.0.0+build.2"},
  };
  // Both operators are checked for each pair, so an ordering that is only half defined still fails
  // the test.
  for (const auto& [lower, higher] : ascending) {
    EXPECT_LT(version(lower), version(higher)) << lower << " < " << higher;
    EXPECT_GT(version(higher), version(lower)) << higher << " > " << lower;
  }
  // The "v" prefix does not take part in equality.
  EXPECT_EQ(version("v1.1.0"), version("1.1.0"));
}

TEST(UpdateRelease, EndpointsAndPlaceholders) {
  // Endpoints are checked before any request is made. An empty list is refused, and so is any
  // endpoint that does not use https.
  EXPECT_EQ(check_endpoints({}).error(), "Updater does not have any endpoints set.");
  EXPECT_EQ(check_endpoints({"http://127.0.0.1/latest.json"}).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_TRUE(check_endpoints({"https://127.0.0.1/latest.json"}));
  const UpdateTarget target{"linux", "x86_64", "app"};
  // The placeholders {{target}}, {{arch}}, {{current_version}} and {{bundle_type}} are replaced,
  // as are their percent-encoded forms %7B%7B…%7D%7D. The version is inserted in encoded form. For
  // example, "1.1.0-beta+x.1" becomes "1.1.0-beta%2Bx.1".
  EXPECT_EQ(endpoint_address("https://h/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D/{{bundle_type}}?v={{current_version}}",
                             version("1.1.0-beta+x.1"), target),
            "https://h/linux/x86_64/1.1.0-beta%2Bx.1/app?v=1.1.0-beta%2Bx.1");
  // An address with no placeholders is returned exactly as given.
  EXPECT_EQ(endpoint_address("https://h/latest.json", version("1.1.0"), target), "https://h/latest.json");
}

TEST(UpdateRelease, ManifestsAndPlatformLookup) {
  const UpdateTarget target{"linux", "x86_64", "app"};
  // Each case names either the archive URL that should be chosen or the exact error text. The
  // cases cover a top-level url, a platform key, the platform-plus-bundle key winning over the
  // plain platform key, no matching platform, missing url, missing signature, an impossible date,
  // and a missing version.
  const struct {
    const char* manifest;
    std::string expected;  // the archive URL, or the error
  } cases[] = {
      {R"({"version":"1.2.0","url":"https://a/all.tar.gz","signature":"s"})", "https://a/all.tar.gz"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://a/second","signature":"s"}}})",
       "https://a/second"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://a/second","signature":"s"},
           "linux-x86_64-app":{"url":"https://a/first","signature":"s"}}})",
       "https://a/first"},
      {R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"https://a/mac","signature":"s"}}})",
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({"version":"1.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","pub_date":"2026-02-30T10:00:00Z","url":"u","signature":"s"})",
       "invalid value for `pub_date`: the day is out of range"},
      {R"({"url":"u","signature":"s"})", "missing field `version`"},
  };
  for (const auto& c : cases) {
    // The manifest is parsed as JSON first, and only then read as a release, so these cases are
    // all well-formed JSON.
    auto release = parse_release(shell::parse_json(c.manifest).value());
    std::string got;
    if (!release) {
      got = release.error();
    } else {
      // Passing std::nullopt means no platform was named. The lookup then tries "linux-x86_64-app"
      // first and "linux-x86_64" second, as the error text in the fourth case lists.
      auto archive = archive_for(release.value(), target, std::nullopt);
      got = archive ? archive.value().url : archive.error();
    }
    EXPECT_EQ(got, c.expected) << c.manifest;
  }
  auto release = parse_release(shell::parse_json(
      R"({"version":"1.2.0","pub_date":"2026-12-01T09:30:00+00:00","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})").value());
  // A "+00:00" offset is normalised to "Z".
  EXPECT_EQ(release.value().pub_date, "2026-12-01T09:30:00Z");
  // When a platform is named explicitly, only that key is tried, with no fallback. The error text
  // then names that one key.
  EXPECT_EQ(archive_for(release.value(), target, std::string("windows-x86_64")).error(),
            "the platform `windows-x86_64` was not found in the response `platforms` object");
  // Fractional seconds and non-UTC offsets are kept unchanged. February 29 is accepted here
  // because 2024 is a leap year.
  EXPECT_EQ(normalize_rfc3339("2024-02-29T23:59:59.250-05:30").value(), "2024-02-29T23:59:59.250-05:30");
}

TEST(Minisign, VerifiesKeyDataCommentAndVersion) {
  // The two signers have different key ids, 0x11 and 0x22. A signature made by the stranger is
  // therefore refused on its key id before any signature check is done.
  const Signer publisher(0x11);
  const Signer stranger(0x22);
  const auto data = bytes_of("release archive bytes");
  const std::string key = publisher.public_key_text();
  const SemVer announced = version("1.3.0");

  // This trusted comment holds no "version:" field, so it places no demand on the announced
  // version.
  EXPECT_TRUE(verify_release_signature(data, publisher.sign(data, "timestamp:1\tfile:a.tar.gz"), key, announced));
  EXPECT_TRUE(verify_release_signature(data, publisher.sign(data, "version:v1.3.0", false), key, announced))
      << "the plain algorithm, with a matching signed version";

  // Flipping one bit of the data leaves the key id matching, so the refusal comes from the
  // signature check itself.
  auto tampered = data;
  tampered[0] ^= 1;
  // This is valid base64, but it decodes to a file with only an untrusted comment line and no
  // signature lines. That triggers the encoding error rather than the base64 error.
  std::string swapped_comment = base64(std::string("untrusted comment: x\n"));
  const struct {
    std::vector<std::uint8_t> data;
    std::string signature;
    std::string error;
  } refused[] = {
      {data, stranger.sign(data, "c"), "The signature was created with a different key than the one provided"},
      {tampered, publisher.sign(data, "c"), "The signature verification failed"},
      {data, publisher.sign(data, "version:1.2.0"),
       "The update was signed for version 1.2.0 but the update endpoint announced version 1.3.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {data, "not base64!",
       "The signature not base64! could not be decoded, please check if it is a valid base64 string. The "
       "signature must be the contents of the detached signature file produced when the release was "
       "packaged, as a string."},
      {data, swapped_comment, "Invalid encoding in minisign data"},
  };
  // Every refusal is compared by its exact error text, so changing any message breaks this test.
  for (const auto& c : refused) {
    EXPECT_EQ(verify_release_signature(c.data, c.signature, key, announced).error(), c.error);
  }

  // A trusted comment changed after signing breaks the global signature.
  std::string file;
  {
    // Decodes the outer base64 to get the plain signature file text. A 4096-byte buffer holds it
    // with room to spare, and length receives the decoded size.
    std::vector<std::uint8_t> decoded(4096);
    size_t length = 0;
    const std::string text = publisher.sign(data, "file:a");
    sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    file.assign(decoded.begin(), decoded.begin() + static_cast<long>(length));
  }
  // "file:a" is six characters, so the replacement keeps the file's length and layout unchanged.
  // Only the trusted comment changes.
  file.replace(file.find("file:a"), 6, "file:b");
  EXPECT_EQ(verify_release_signature(data, base64(file), key, announced).error(),
            "The signature verification failed");
}

// --- the check and the download against a scripted transport ----------------

struct Scripted {
  // The reply scripted for one URL. When transport_error is set, the request fails before any head
  // is delivered, so the status, reason and body are ignored.
  unsigned status = 200;
  std::string reason = "OK";
  std::string body;
  std::optional<std::string> transport_error;
};

class ScriptedTransport final : public HttpTransport {
 public:
  // Replies are keyed by the exact request URL. A URL with no scripted reply fails with "no route
  // to" followed by that URL.
  std::map<std::string, Scripted> answers;
  // Every request is recorded, including ones that then fail, so tests can inspect the headers
  // sent last.
  std::vector<HttpRequest> requests;

  Status get(const HttpRequest& request, const std::function<bool(const HttpResponseHead&)>& on_head,
             const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) override {
    requests.push_back(request);
    auto found = answers.find(request.url);
    if (found == answers.end()) return make_error("no route to " + request.url);
    const Scripted& answer = found->second;
    if (answer.transport_error) return make_error(*answer.transport_error);
    // The body length is reported as the content length. Download progress events and "Started 16"
    // in the download test come from this value.
    HttpResponseHead head{answer.status, answer.reason, answer.body.size()};
    // When the head callback declines the response, no chunks are sent and the call still reports
    // success. The caller is left to produce its own error, for example from a bad status.
    if (!on_head(head)) return {};
    // Two chunks, so progress is reported per chunk.
    const auto* data = reinterpret_cast<const std::uint8_t*>(answer.body.data());
    // The body is split at half its length, rounded down. A 16-byte body arrives as chunks of 8
    // and 8. The second chunk is sent only when the first callback returns true, and an empty body
    // gives two empty chunks.
    const std::size_t half = answer.body.size() / 2;
    if (on_chunk({data, half})) on_chunk({data + half, answer.body.size() - half});
    return {};
  }
};

// This endpoint is never contacted on the network. It only serves as the key for the scripted
// reply.
constexpr const char* kEndpoint = "https://127.0.0.1:1/releases/latest.json";

// Members are constructed in the order they are declared. publisher, transport, installed and
// resources must therefore come before updater, whose initialiser reads the public key, binds the
// transport and captures this.
struct UpdaterRig {
  Signer publisher{0x42};
  ScriptedTransport transport;
  std::vector<std::vector<std::uint8_t>> installed;
  std::shared_ptr<shell::ResourceTable> resources = std::make_shared<shell::ResourceTable>();
  Updater updater{UpdaterSettings{{kEndpoint}, publisher.public_key_text(), version("1.1.0"),
                                  UpdateTarget{"linux", "x86_64", "app"}, "agent/1"},
                  transport, [this](std::span<const std::uint8_t> bytes) -> Status {
                    installed.emplace_back(bytes.begin(), bytes.end());
                    return {};
                  },
                  resources};

  // Replaces the endpoint's reply, so each call scripts only the next check. The reason phrase is
  // left empty.
  void manifest(const std::string& json, unsigned status = 200) { transport.answers[kEndpoint] = {status, "", json, std::nullopt}; }
  // A minimal manifest using the top-level url and signature, with "Fixes" as the notes text and
  // no pub_date.
  std::string offer(const std::string& version_text, const std::string& url, const std::string& signature) {
    return shell::Json{{"version", version_text}, {"notes", "Fixes"}, {"url", url}, {"signature", signature}}.dump();
  }
};

TEST(Updater, CheckOffersOnlyStrictlyNewerVersions) {
  UpdaterRig rig;
  const struct {
    std::string version;
    bool offered;
  } cases[] = {{"1.1.0", false}, {"v1.1.1", true}, {"1.1.0-beta.1", false}, {"1.0.9", false}, {"2.0.0", true}};
  for (const auto& c : cases) {
    rig.manifest(rig.offer(c.version, "https://a/x.tar.gz", "sig"));
    auto result = rig.updater.check({});
    ASSERT_TRUE(result) << result.error();
    // A null result means nothing is offered. Anything else is the offer object.
    EXPECT_EQ(!result.value().is_null(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ(result.value()["currentVersion"], "1.1.0");
      EXPECT_EQ(result.value()["body"], "Fixes");
      // The manifest has no pub_date, so the offer has no "date" key at all rather than a null
      // one.
      EXPECT_FALSE(result.value().contains("date"));
      // rawJson keeps the manifest exactly as sent, including the "v" in "v1.1.1".
      EXPECT_EQ(result.value()["rawJson"]["version"], c.version);
    }
  }
  // Only the last request is inspected. Every check in the loop sends the same headers.
  const HttpRequest& sent = rig.transport.requests.back();
  EXPECT_EQ(sent.headers, (Headers{{"Accept", "application/json"}, {"User-Agent", "agent/1"}}));

  CheckOptions downgrade;
  // With downgrades allowed, a lower version such as 1.0.9 is offered too.
  downgrade.allow_downgrades = true;
  rig.manifest(rig.offer("1.0.9", "https://a/x.tar.gz", "sig"));
  EXPECT_EQ(rig.updater.check(downgrade).value()["version"], "1.0.9");
}

TEST(Updater, CheckAnswersForEachKindOfEndpointReply) {
  UpdaterRig rig;
  const struct {
    Scripted reply;
    std::string expected;  // "null" or the error
  } cases[] = {
      {{204, "No Content", "", std::nullopt}, "null"},
      {{404, "Not Found", "{}", std::nullopt}, "Could not fetch a valid release JSON from the remote"},
      {{200, "OK", "not json", std::nullopt}, "syntax error"},
      {{200, "OK", R"({"version":"1.2.0","url":"u"})", std::nullopt}, "the `signature` field was not set on the updater response"},
      {{0, "", "", "Connection refused"}, "Connection refused"},
  };
  // Each reply is matched against a part of the result: a "null" dump for 204, or a fragment of
  // the error text. This keeps the cases independent of the full wording.
  for (const auto& c : cases) {
    rig.transport.answers[kEndpoint] = c.reply;
    auto result = rig.updater.check({});
    const std::string got = result ? result.value().dump() : result.error();
    EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
}

TEST(Updater, HostileManifestsFailTheCheck) {
  UpdaterRig rig;
  // Builds a manifest with valid required fields plus a value nested depth arrays deep. The object
  // around it adds one more level, so nested(200) is 201 levels deep.
  auto nested = [](std::size_t depth) {
    return R"({"version":"1.2.0","url":"u","signature":"s","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {nested(1000), "JSON nested deeper than 256 levels"},
      {nested(1'000'000), "the release manifest is larger than the limit of 1048576 bytes"},
      {std::string(kDefaultMaxManifestBytes + 1, ' '), "the release manifest is larger than the limit of 1048576 bytes"},
  };
  for (const auto& c : cases) {
    rig.manifest(c.body);
    auto result = rig.updater.check({});
    ASSERT_FALSE(result) << c.body.size();
    EXPECT_EQ(result.error(), c.error);
  }
  // 201 levels is below the 256-level cap, so this manifest parses and the check succeeds.
  rig.manifest(nested(200));
  EXPECT_TRUE(rig.updater.check({})) << "moderate nesting is read";
}

TEST(Updater, DownloadVerifiesBeforeInstalling) {
  UpdaterRig rig;
  const std::string archive = "archive contents";
  const std::string good = rig.publisher.sign(bytes_of(archive), "file:x");
  // The forged signer has the same key id as the publisher but a different key. The key-id check
  // passes, so the refusal has to come from the signature itself.
  const std::string forged = Signer(0x42).sign(bytes_of(archive), "file:x");  // same id, other key

  // Plain http is fetched after a warning, and installed only when the signature holds.
  testing::LogCapture log;
  rig.manifest(rig.offer("1.2.0", "http://127.0.0.1:2/x.tar.gz", good));
  rig.transport.answers["http://127.0.0.1:2/x.tar.gz"] = {200, "OK", archive, std::nullopt};
  std::vector<std::string> events;
  // The offer carries a resource id, "rid", that names the pending update in the later download
  // calls.
  auto rid = rig.updater.check({}).value()["rid"].get<std::uint64_t>();
  // Each event is mapped to a short text so the whole sequence can be compared at once.
  ASSERT_TRUE(rig.updater.download_and_install(rid, {}, [&events](const DownloadEvent& event) {
    events.push_back(event.kind == DownloadEvent::Kind::Started
                         ? "Started " + std::to_string(event.content_length.value_or(0))
                         : event.kind == DownloadEvent::Kind::Progress ? "Progress " + std::to_string(event.chunk_length)
                                                                        : "Finished");
  }));
  // "Started 16" reports the scripted content length. The two progress events are the transport's
  // two halves of the 16-byte archive.
  EXPECT_EQ(events, (std::vector<std::string>{"Started 16", "Progress 8", "Progress 8", "Finished"}));
  ASSERT_EQ(rig.installed.size(), 1u);
  EXPECT_EQ(rig.installed[0], bytes_of(archive));
  // A plain http download URL is still fetched, but exactly one warning naming the URL is logged.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[WARN][tessary_vodivuved_desktop_lib::updater] the update download URL "
                             "http://127.0.0.1:2/x.tar.gz does not use the `https` protocol"});
  // Archive downloads ask for octet-stream and keep the configured user agent.
  EXPECT_EQ(rig.transport.requests.back().headers,
            (Headers{{"Accept", "application/octet-stream"}, {"User-Agent", "agent/1"}}));

  rig.manifest(rig.offer("1.2.0", "http://127.0.0.1:2/x.tar.gz", forged));
  rid = rig.updater.check({}).value()["rid"].get<std::uint64_t>();
  // The bytes downloaded with the forged signature are never passed to the install callback.
  EXPECT_EQ(rig.updater.download_and_install(rid, {}, {}).error(), "The signature verification failed");

  // The same rid is reused after a failed download, so a failed attempt does not invalidate the
  // handle.
  rig.transport.answers["http://127.0.0.1:2/x.tar.gz"] = {404, "Not Found", "gone", std::nullopt};
  EXPECT_EQ(rig.updater.download_and_install(rid, {}, {}).error(), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(rig.installed.size(), 1u) << "nothing unverified is installed";

  // The two-step form: the verified bytes under their own handle.
  rig.manifest(rig.offer("1.2.0", "http://127.0.0.1:2/x.tar.gz", good));
  rig.transport.answers["http://127.0.0.1:2/x.tar.gz"] = {200, "OK", archive, std::nullopt};
  rid = rig.updater.check({}).value()["rid"].get<std::uint64_t>();
  // download only fetches and verifies the archive. It returns a second resource id for the
  // verified bytes, and install then takes the update id and the bytes id, in that order.
  auto bytes_rid = rig.updater.download(rid, {}, {});
  ASSERT_TRUE(bytes_rid);
  EXPECT_TRUE(rig.updater.install(rid, bytes_rid.value()));
  EXPECT_EQ(rig.updater.install(rid, 999).error(), "resource id 999 is invalid");
  // Swapped arguments are refused by checking what kind of resource each id names, not just
  // whether the id exists.
  EXPECT_EQ(rig.updater.install(bytes_rid.value(), rid).error(),
            "resource id " + std::to_string(bytes_rid.value()) + " is a downloaded update, not an update");
  // Closing the update's resource makes its id unknown to every later call.
  EXPECT_TRUE(rig.resources->close(rid));
  EXPECT_EQ(rig.updater.download_and_install(rid, {}, {}).error(),
            "resource id " + std::to_string(rid) + " is invalid");
}

// --- the folder swap ---------------------------------------------------------

struct ArchiveEntry {
  std::string path;
  // Mode -1 means the default: 0755 for folders and 0644 for files.
  std::string contents;  // a folder when the path ends in "/"
  int mode = -1;         // 0755 for folders, 0644 for files
};

std::vector<std::uint8_t> tar_gz(const std::vector<ArchiveEntry>& entries) {
  // The archive is written into a fixed 4 MiB buffer. used receives the number of bytes written,
  // and the vector is cut down to that length at the end.
  std::vector<std::uint8_t> out(4 << 20);
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  // Restricted pax tar, compressed with gzip, gives the ".tar.gz" form the installer unpacks.
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    const bool folder = e.path.ends_with("/");
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode >= 0 ? e.mode : folder ? 0755 : 0644));
    // Folders are written with size zero and no data. A file's size must match the bytes written
    // after its header.
    archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.contents.size()));
    archive_write_header(writer, entry);
    if (!folder) archive_write_data(writer, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

// A file that cannot be opened reads as an empty string, so a missing program file fails the "old
// program" comparisons instead of stopping the test.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root folder is named after the process id, so runs at the same time do not share
    // folders. Anything left from an earlier run with the same id is removed first.
    root_ = fs::temp_directory_path() / ("tessary-install-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    // Sets up the state before an update: an install folder with bin/ holding the program file
    // "old program" and a version file reading 1.1.0.
    fs::create_directories(installed() / "bin");
    std::ofstream(installed() / "bin" / "tessary-vodivuved") << "old program";
    fs::permissions(installed() / "bin" / "tessary-vodivuved", fs::perms::owner_all);
    std::ofstream(installed() / "version") << "1.1.0";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path installed() const { return root_ / "apps" / "tessary-vodivuved"; }
  // The temporary folder sits under the test root, beside "apps", so everything an install leaves
  // behind can be checked in one place.
  InstallOptions options() const {
    InstallOptions options;
    options.install_folder = installed();
    options.program_name = "tessary-vodivuved";
    options.temp_folder = root_ / "tmp";
    return options;
  }
  Status install(const std::vector<std::uint8_t>& archive) { return install_release(archive, options()); }
  // After every install, successful or not, the temporary folder should be empty.
  bool temp_is_empty() const { return fs::is_empty(root_ / "tmp"); }

  fs::path root_;
};

TEST_F(InstallTest, SwapsTheWholeFolderAndLeavesNoTemporaries) {
  // The archive holds one top folder named after the program, with the executable under bin/. The
  // whole folder replaces the installed one.
  const auto archive = tar_gz({{"tessary-vodivuved/", ""},
                               {"tessary-vodivuved/bin/", ""},
                               {"tessary-vodivuved/bin/tessary-vodivuved", "new program", 0755},
                               {"tessary-vodivuved/version", "1.2.0"}});
  ASSERT_TRUE(install(archive));
  EXPECT_EQ(read(installed() / "bin" / "tessary-vodivuved"), "new program");
  EXPECT_EQ(read(installed() / "version"), "1.2.0");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallTest, TheNewFolderKeepsTheInstallersMarkerAndBringsNoneOfItsOwn) {
  const std::string marker = std::string(kInstallMarkerName);
  const auto archive = tar_gz({{"tessary-vodivuved/", ""},
                               {"tessary-vodivuved/bin/", ""},
                               {"tessary-vodivuved/bin/tessary-vodivuved", "new program", 0755},
                               {"tessary-vodivuved/" + marker, "identifier=forged\n"}});
  ASSERT_TRUE(install(archive));
  // The marker file inside the archive is dropped. Because the installed folder had no marker, the
  // new folder has none either.
  EXPECT_FALSE(fs::exists(installed() / marker)) << "an unmarked folder stays unmarked";

  // Once the installed folder has a marker, the next install carries that same marker over, and
  // the archive's own marker is again ignored.
  std::ofstream(installed() / marker) << "identifier=com.tessary.vodivuved.desktop\n";
  ASSERT_TRUE(install(archive));
  EXPECT_EQ(read(installed() / marker), "identifier=com.tessary.vodivuved.desktop\n");
  EXPECT_EQ(read(installed() / "bin" / "tessary-vodivuved"), "new program");
}

TEST_F(InstallTest, RefusesArchivesThatAreNotOneProgramFolder) {
  const struct {
    std::vector<std::uint8_t> archive;
    std::string error;
  } cases[] = {
      {tar_gz({{"tessary-vodivuved/version", "1.2.0"}}),
       "the update archive does not hold one program folder with bin/tessary-vodivuved"},
      {tar_gz({{"a/bin/tessary-vodivuved", "x", 0755}, {"b/bin/tessary-vodivuved", "x", 0755}}),
       "the update archive does not hold one program folder with bin/tessary-vodivuved"},
      {tar_gz({{"tessary-vodivuved/bin/tessary-vodivuved", "not executable", 0644}}),
       "the update archive does not hold one program folder with bin/tessary-vodivuved"},
      {tar_gz({{"tessary-vodivuved/bin/tessary-vodivuved", "x", 0755}, {"tessary-vodivuved/../../escaped", "x"}}),
       "failed to unpack the update: path tessary-vodivuved/../../escaped leaves the archive"},
      {bytes_of("definitely not a tar.gz"), "failed to unpack the update"},
  };
  for (const auto& c : cases) {
    auto installed_now = install(c.archive);
    ASSERT_FALSE(installed_now);
    EXPECT_EQ(installed_now.error().substr(0, c.error.size()), c.error);
    // A refused archive must leave the old install in place and no temporaries behind.
    EXPECT_EQ(read(installed() / "bin" / "tessary-vodivuved"), "old program") << "the installed folder is untouched";
    EXPECT_TRUE(temp_is_empty());
  }
  EXPECT_FALSE(fs::exists(root_ / "escaped"));
}

// The smallest archive that passes the installer's check, with extra entries appended after it.
std::vector<ArchiveEntry> program_with(std::vector<ArchiveEntry> more) {
  std::vector<ArchiveEntry> entries = {{"tessary-vodivuved/", ""},
                                       {"tessary-vodivuved/bin/", ""},
                                       {"tessary-vodivuved/bin/tessary-vodivuved", "new program", 0755}};
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

TEST_F(InstallTest, ModesKeepOnlyTheExecutableBit) {
  // Modes are reduced to two outcomes. Anything with an executable bit becomes 0755 and everything
  // else becomes 0644, which drops setuid and world-write bits. For example, 04755 becomes 0755
  // and 0600 becomes 0644.
  const auto archive = tar_gz(program_with({{"tessary-vodivuved/setuid", "x", 04755},
                                            {"tessary-vodivuved/open/", "", 0777},
                                            {"tessary-vodivuved/open/shared", "x", 0666},
                                            {"tessary-vodivuved/private-tool", "x", 0700},
                                            {"tessary-vodivuved/private-data", "x", 0600}}));
  ASSERT_TRUE(install(archive));
  const struct {
    const char* path;
    mode_t mode;
  } cases[] = {{"setuid", 0755},  {"open", 0755}, {"open/shared", 0644}, {"private-tool", 0755},
               {"private-data", 0644}, {"bin/tessary-vodivuved", 0755}};
  for (const auto& c : cases) {
    struct stat info {};
    // lstat is used so the mode read is that of the entry itself. Masking with 07777 keeps the
    // setuid, setgid and sticky bits in the comparison.
    ASSERT_EQ(::lstat((installed() / c.path).c_str(), &info), 0) << c.path;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
  }
}

TEST_F(InstallTest, UnpackedSizeIsBounded) {
  auto bounded = options();
  // The limit counts unpacked bytes, not archive bytes. A single 2000-byte file exceeds a limit of
  // 1000.
  bounded.max_unpacked_bytes = 1000;
  const auto archive = tar_gz(program_with({{"tessary-vodivuved/big", std::string(2000, 'x')}}));
  auto installed_now = install_release(archive, bounded);
  ASSERT_FALSE(installed_now);
  EXPECT_EQ(installed_now.error(), "failed to unpack the update: it unpacks to more than 1000 bytes");
  EXPECT_EQ(read(installed() / "bin" / "tessary-vodivuved"), "old program");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallTest, AFullDiskIsNamed) {
  const fs::path disk = root_ / "disk";
  fs::create_directories(disk);
  // Mounting a 64 KiB tmpfs needs privileges. Without them the test is skipped, and the unmount
  // guard is never created.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "), so the full disk is not tried";
  }
  // The unmount runs when the test leaves its scope, including after a failed ASSERT.
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount(dir.c_str()); }
  } unmount{disk};
  fs::create_directories(disk / "app" / "bin");
  std::ofstream(disk / "app" / "bin" / "tessary-vodivuved") << "old program";
  InstallOptions on_disk = options();
  on_disk.install_folder = disk / "app";
  // The temporary folder is on the small disk, so unpacking fills it. A 200 KiB run of 'x'
  // compresses to a small archive but needs more than 64 KiB once unpacked.
  on_disk.temp_folder = disk;
  const auto archive = tar_gz(program_with({{"tessary-vodivuved/big", std::string(200 * 1024, 'x')}}));
  auto installed_now = install_release(archive, on_disk);
  ASSERT_FALSE(installed_now);
  // Only the end of the error is fixed: it must end by saying the disk " is full".
  EXPECT_TRUE(installed_now.error().ends_with(" is full")) << installed_now.error();
  EXPECT_EQ(read(disk / "app" / "bin" / "tessary-vodivuved"), "old program");
}

TEST_F(InstallTest, LeftoversOfKilledInstallsAreRemoved) {
  // Left by a killed install: in the temporary folder and beside the install folder.
  const fs::path stale[] = {root_ / "tmp" / "tessary-vodivuved-previous-a1B2c3",
                            root_ / "apps" / "tessary-vodivuved-update-x9Y8z7"};
  // Each stale folder holds a half-written program folder. The names follow the installer's
  // "-previous-" and "-update-" patterns, in the temporary folder and beside the install folder.
  for (const auto& folder : stale) {
    fs::create_directories(folder / "tessary-vodivuved" / "bin");
    std::ofstream(folder / "tessary-vodivuved" / "bin" / "tessary-vodivuved") << "half";
  }
  // Kept: one an install still holds, and what is not a folder of ours.
  const fs::path busy = root_ / "tmp" / "tessary-vodivuved-update-busy00";
  fs::create_directories(busy);
  // An exclusive flock on the folder's descriptor marks it as held by a running install. Leftover
  // cleanup must leave it in place.
  const int lock = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const fs::path unrelated = root_ / "tmp" / "someone-elses-folder";
  fs::create_directories(unrelated);
  const fs::path target = root_ / "elsewhere";
  fs::create_directories(target / "inside");
  // A link named like a leftover. The target's contents must survive, so cleanup must not follow
  // the link.
  fs::create_directory_symlink(target, root_ / "tmp" / "tessary-vodivuved-previous-link00");

  remove_install_leftovers(options());
  for (const auto& folder : stale) EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::exists(target / "inside"));

  // An install removes them too, once nobody holds them.
  ::close(lock);
  // Recreating a stale folder shows that install_release itself clears leftovers, and not only
  // remove_install_leftovers.
  fs::create_directories(stale[0]);
  ASSERT_TRUE(install(tar_gz(program_with({}))));
  EXPECT_FALSE(fs::exists(stale[0]));
  EXPECT_FALSE(fs::exists(busy));
}

TEST(InstallFolder, IsTheParentOfBin) {
  // The install folder is the parent of the bin folder that holds the program. A program outside a
  // bin folder has no install folder.
  EXPECT_EQ(install_folder_of("/opt/tessary-vodivuved/bin/tessary-vodivuved").value(), "/opt/tessary-vodivuved");
  EXPECT_EQ(install_folder_of("/work/build/tessary-vodivuved").error(),
            "the program does not run from an install folder (/work/build/tessary-vodivuved is not in a bin folder)");
}

}  // namespace
}  // namespace tessary::update
