/*
 * Tests the update path from version comparison and minisign checks up to a downloaded package
 * handed to the installer. A loopback server plays both the release endpoint and the download
 * host, and a `Signer` makes the key and signatures, so the real parsing and verification run.
 * `check` turns a manifest into an offered update, and `download_and_install` then fetches,
 * verifies and passes on the file. The fixture's installer callback just records the path, which
 * lets a test tell a refused package from an installed one.
 */
#include "src/updater/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "src/updater/minisign.h"
#include "tessera/json/writer.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/updater/minisign_signer.h"

namespace trovia::updater {
namespace {

using testing::b64;
using testing::Signer;
using tessera::testing::LoopbackHttpServer;
using tessera::testing::TempDir;

// Dereferences the parse result unchecked, so the text must be a valid version.
context::SemVer version(std::string_view text) { return *context::SemVer::parse(text); }

TEST(Updater, PrecedenceFollowsSemanticVersioning) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  // Numeric identifiers compare as numbers: beta.2 is below beta.11 although "11" sorts before "2"
  // as text. In rc.1 against beta.11 the first identifier settles it, and build metadata such as
  // +build.5 does not count.
  const Row rows[] = {
      {"0.10.0", "0.2.8", 1},        {"0.2.8", "0.2.8", 0},          {"0.2.7", "0.2.8", -1},
      {"1.0.0-rc.1", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"1.0.0+build.5", "1.0.0", 0},
      {"2.0.0", "10.0.0", -1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(compare_precedence(version(row.a), version(row.b)), row.expected) << row.a << " vs " << row.b;
    // Swapping the operands must flip the sign, so each row also tests the opposite order.
    EXPECT_EQ(compare_precedence(version(row.b), version(row.a)), -row.expected) << row.b << " vs " << row.a;
  }
}

TEST(Minisign, GoodSignaturesOfBothFormsPassAndTamperingIsRefused) {
  const Signer signer;
  const std::string data = "the package bytes\x01\x02";
  const auto key = parse_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  // The span points into the string passed in, so that string must outlive the call that uses it.
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };

  for (const bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    const auto sig = parse_signature(signer.sign(data, "timestamp:1\tversion:0.7.0", prehashed));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, prehashed);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1\tversion:0.7.0");
    EXPECT_TRUE(verify(*key, *sig, bytes(data)));

    std::string tampered = data;
    // Flips the lowest bit of the first byte, turning 't' into 'u', so the length stays the same
    // and the content alone differs.
    tampered[0] ^= 1;
    EXPECT_EQ(verify(*key, *sig, bytes(tampered)).error(), "the signature does not match the file");

    // The file signature is still good here. What fails is the second signature, which covers the
    // first signature's bytes followed by the trusted comment; the version in that comment is
    // thereby bound to the file.
    auto comment_changed = *sig;
    comment_changed.trusted_comment = "timestamp:1\tversion:9.9.9";
    EXPECT_EQ(verify(*key, comment_changed, bytes(data)).error(), "the trusted comment does not match its signature");
  }

  // Another key with the same id, and the right key under another id.
  const Signer other;
  // Both signers use the default key id, so the id check passes and the signature itself has to
  // fail.
  const auto by_other = parse_signature(other.sign(data, "version:0.7.0"));
  EXPECT_EQ(verify(*key, *by_other, bytes(data)).error(), "the signature does not match the file");
  // The differing id is what gets reported, not a failed signature, so the ids are compared first.
  const Signer other_id("\x01\x02\x03\x04\x05\x06\x07\x08");
  const auto by_other_id = parse_signature(other_id.sign(data, "version:0.7.0"));
  EXPECT_EQ(verify(*key, *by_other_id, bytes(data)).error(), "the signature was made with another key");
}

TEST(Minisign, MalformedFilesAreErrors) {
  const Signer signer;
  const std::string good = signer.sign("x", "version:1.0.0");
  // In order: nothing, text that is not Base64, a comment line with no signature after it, a first
  // line without the expected prefix, and a real signature file cut in half.
  const std::string cases[] = {"", "not base64 at all!", b64("untrusted comment: x\n"), b64("no comment\nAAAA\n"),
                               good.substr(0, good.size() / 2)};
  for (const auto& text : cases) EXPECT_FALSE(parse_signature(text)) << text;
  // The inner line decodes to 10 bytes, the two-letter algorithm and an eight-byte id, with none
  // of the 32 key bytes that should follow.
  EXPECT_FALSE(parse_public_key(b64("untrusted comment: k\n" + b64("Ed12345678") + "\n")));
  EXPECT_FALSE(parse_public_key(""));
}

// The doubled braces are how the format string writes literal ones. The arguments go in unescaped,
// so they must not hold quotes or backslashes.
std::string manifest(std::string_view version, std::string_view url, std::string_view signature) {
  return fmt::format(R"({{"version":"{}","notes":"fixes","pub_date":"2026-12-01T10:00:00Z",)"
                     R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                     version, url, signature);
}

struct UpdaterFixture : ::testing::Test {
  Signer signer;
  LoopbackHttpServer server;
  TempDir dir;
  std::vector<std::filesystem::path> installed;

  // Installing takes its URL and signature from the update, not from an endpoint, which is why
  // tests can pass an empty endpoint list to an updater that just downloads.
  Updater updater(std::vector<std::string> endpoints, std::string running = "0.2.8") {
    UpdaterConfig config{.endpoints = std::move(endpoints),
                         .public_key = signer.public_key(),
                         .current = version(running),
                         .download_dir = dir.path() / "updates"};
    // The callback captures the fixture and reports success, so `installed` grows by one path for
    // each package that got through.
    return Updater(std::move(config), [this](const std::filesystem::path& p) -> std::expected<void, std::string> {
      installed.push_back(p);
      return {};
    });
  }
};

TEST_F(UpdaterFixture, OffersOnlyAHigherVersion) {
  struct Row {
    const char* offered;
    bool expected;
  };
  // The running version is 0.2.8. 0.10.0 is higher because 10 is compared with 2 as a number, and
  // a leading "v" in the manifest is accepted.
  for (const Row row : {Row{"0.10.0", true}, Row{"v0.3.0", true}, Row{"0.2.8", false}, Row{"0.2.1", false}}) {
    server.route("/latest.json", 200, manifest(row.offered, server.url("/p.deb"), "sig"));
    const auto result = updater({server.url("/latest.json")}).check();
    ASSERT_TRUE(result) << result.error();
    // The outer result tells whether the check worked and the inner one whether there is an
    // update: having nothing newer is not an error.
    EXPECT_EQ(result->has_value(), row.expected) << row.offered;
  }
  // The loop left 0.2.1 on this route, which would give no update to dereference below.
  server.route("/latest.json", 200, manifest("0.10.0", server.url("/p.deb"), "sig"));
  const auto offered = updater({server.url("/latest.json")}).check();
  const auto json = tessera::json::to_string(update_to_json(**offered));
  EXPECT_TRUE(json.starts_with(R"({"version":"0.10.0","currentVersion":"0.2.8","date":"2026-12-01T10:00:00Z","body":"fixes","rawJson":{)"))
      << json;
}

TEST_F(UpdaterFixture, UnsafeOrFailingEndpointsAreErrors) {
  server.route("/bad.json", 200, "{not json");
  server.route("/gone.json", 500, "");
  // The ftp row shows that a loopback host does not excuse another scheme, while the test server's
  // own loopback URLs are accepted.
  const struct {
    std::string endpoint;
    std::string error_start;
  } rows[] = {
      {"http://updates.example.com/latest.json", "only https URLs are allowed"},
      {"ftp://127.0.0.1/latest.json", "the URL scheme ftp is not allowed"},
      {server.url("/bad.json"), "the release manifest is not JSON"},
      {server.url("/gone.json"), "the update endpoint"},
  };
  for (const auto& row : rows) {
    const auto result = updater({row.endpoint}).check();
    ASSERT_FALSE(result) << row.endpoint;
    EXPECT_TRUE(result.error().starts_with(row.error_start)) << result.error();
  }
  // The refused ones never reached a server: only the two loopback ones came.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/bad.json", "/gone.json"}));
}

TEST_F(UpdaterFixture, InstallsOnlyAVerifiedPackageSignedForTheOfferedVersion) {
  const std::string package = "package bytes for 0.7.0";
  server.route("/trovia_0.7.0_amd64.deb", 200, package);
  const auto url = server.url("/trovia_0.7.0_amd64.deb");
  // Publishes a manifest with this signature and returns the update that `check` makes of it. The
  // update is returned by value, so it outlives the temporary updater. The version must be above
  // 0.2.8, or there is nothing to dereference.
  auto offer = [&](const std::string& signature, std::string_view v = "0.7.0") {
    server.route("/latest.json", 200, manifest(v, url, signature));
    return **updater({server.url("/latest.json")}).check();
  };

  // Refused: signed for another version, a tampered package, another key.
  const auto older = offer(signer.sign(package, "timestamp:1\tversion:0.6.9"));
  EXPECT_EQ(updater({}).download_and_install(older).error(), "the update's signature is not for version 0.7.0");
  const auto tampered = offer(signer.sign(package + "!", "version:0.7.0"));
  EXPECT_EQ(updater({}).download_and_install(tampered).error(),
            "the update was refused: the signature does not match the file");
  const Signer other;
  const auto foreign = offer(other.sign(package, "version:0.7.0"));
  EXPECT_FALSE(updater({}).download_and_install(foreign));
  EXPECT_TRUE(installed.empty());
  // A refused download must not be left under its final name.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "updates" / "trovia_0.7.0_amd64.deb"));

  // A download URL that is not https is refused before it is fetched.
  auto plain = offer(signer.sign(package, "version:0.7.0"));
  // Changed after `check`, so the refusal has to come from the download step itself.
  plain.url = "http://downloads.example.com/trovia_0.7.0_amd64.deb";
  EXPECT_TRUE(updater({}).download_and_install(plain).error().starts_with("only https URLs are allowed"));

  for (const bool prehashed : {true, false}) {
    // The list collects across calls, and the assertion below expects exactly one path. The second
    // pass also finds the first pass's file at the same destination.
    installed.clear();
    const auto good = offer(signer.sign(package, "timestamp:1\tversion:0.7.0", prehashed));
    ASSERT_TRUE(updater({}).download_and_install(good));
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], dir.path() / "updates" / "trovia_0.7.0_amd64.deb");
    std::ifstream in(installed[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), package);
  }
}

// The process's resident memory in bytes: its current size ("VmRSS") or its peak
// ("VmHWM") since the peak was last reset.
std::uint64_t resident_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // For "VmRSS:" the cut drops the six characters and the separator after them. `stoull` skips
    // the padding and stops at the unit, so a line giving 2048 kB yields 2048 * 1024 = 2097152.
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  // Zero means the field was not found; the caller asserts that its starting size is above zero.
  return 0;
}

// A 64 MiB package goes to its file and is verified there: the process's peak
// resident memory grows by a small part of that. A download over the limit leaves
// nothing behind.
TEST_F(UpdaterFixture, LargePackageIsNeverHeldInMemory) {
  // 64 MiB is 67108864 bytes, a whole number of 64-byte patterns (1048576), so the hashing loop
  // below covers exactly the bytes the server streams.
  constexpr std::uint64_t kSize = std::uint64_t{64} << 20;
  std::string pattern;
  for (int i = 0; i < 64; ++i) pattern.push_back(static_cast<char>('A' + i % 26));
  server.route_streamed("/big.deb", 200, "application/octet-stream", pattern, kSize);
  // The digest is built piece by piece so that the test does not hold the package in memory
  // either, which would blur the measurement.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (std::uint64_t at = 0; at < kSize; at += pattern.size()) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size());
  }
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
  // `sign_message` takes the finished digest, whereas `sign` would need the whole package as a
  // string.
  server.route("/latest.json", 200,
               manifest("0.7.0", server.url("/big.deb"), signer.sign_message(digest, "version:0.7.0", true)));
  const auto update = **updater({server.url("/latest.json")}).check();

  // Writing 5 to clear_refs starts the peak (VmHWM) over from the current size.
  {
    // The scope closes the stream, which flushes the write before the starting size is read.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const std::uint64_t before = resident_bytes("VmRSS:");
  ASSERT_GT(before, 0u);
  const auto done = updater({}).download_and_install(update);
  // Read straight after the install, before the assertions can allocate anything.
  const std::uint64_t peak = resident_bytes("VmHWM:");
  ASSERT_TRUE(done) << done.error();
  // `min` keeps the unsigned subtraction from wrapping when the peak is below the starting size.
  // The growth allowed is 16 MiB, a quarter of the package.
  EXPECT_LT(peak - std::min(peak, before), kSize / 4) << "peak " << peak << " from " << before;
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(installed[0]), kSize);
  EXPECT_EQ(std::filesystem::status(installed[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Empties the directory, so that the last check speaks for the failed download alone.
  std::filesystem::remove(installed[0]);
  installed.clear();
  // The same signed update now meets a limit of 1 MiB, 1048576 bytes, so size is the one thing
  // that can stop it.
  Updater limited(UpdaterConfig{.endpoints = {},
                                .public_key = signer.public_key(),
                                .current = version("0.2.8"),
                                .download_dir = dir.path() / "updates",
                                .package_limits = {.connect = std::chrono::seconds{10},
                                                   .total = std::chrono::seconds{120},
                                                   .max_body = std::size_t{1} << 20}},
                  [this](const std::filesystem::path& p) -> std::expected<void, std::string> {
                    installed.push_back(p);
                    return {};
                  });
  const auto over = limited.download_and_install(update);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().find("is longer than 1048576 bytes"), std::string::npos) << over.error();
  EXPECT_TRUE(installed.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "updates")) << "no part file is left";
}

}  // namespace
}  // namespace trovia::updater
