/*
 * Compares the asset table built into the program with the front end's build output on disk, then
 * feeds hand-made tables to the same class. The first tests take the list from dist_files as the
 * truth for entries, shared streams and script hashes, so that output must still be in place when
 * they run. The later ones show that a damaged stream gives no value, while a table that is wrong
 * in itself ends the process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "context/assets/embedded_assets.h"
#include "tessera/common/base64.h"

namespace trovia::context {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every file of the front end's build output by key.
std::map<std::string, fs::path> dist_files() {
  std::map<std::string, fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(TROVIA_FRONTEND_DIST)) {
    // Keys are the path below the output folder with a leading slash and forward slashes, so
    // static/terms.html becomes /static/terms.html.
    if (item.is_regular_file()) files.emplace("/" + item.path().lexically_relative(TROVIA_FRONTEND_DIST).generic_string(), item.path());
  }
  return files;
}

// The digest from coreutils, independent of the generator's own SHA-256.
std::string sha256sum_hash(const fs::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  char hex[65] = {};
  EXPECT_EQ(std::fread(hex, 1, 64, pipe), 64u);
  pclose(pipe);
  std::uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  // 32 digest bytes become 44 Base64 characters; with the 8 of 'sha256- and the closing quote that
  // makes the 53 characters checked below.
  return "'sha256-" + tessera::common::base64_encode(digest) + "'";
}

TEST(EmbeddedAssets, EveryEntryDecodesToItsFileInDist) {
  const EmbeddedAssets& assets = EmbeddedAssets::built_in();
  const auto files = dist_files();
  // The loop only looks up keys that exist on disk; the equal counts are what reveal a surplus
  // entry in the table.
  ASSERT_EQ(assets.entries().size(), files.size());
  for (const auto& [key, path] : files) {
    const auto bytes = assets.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_file(path)) << key;
  }
  // A fixed list as well, because a page absent from both the build output and the table would
  // pass the comparison above.
  for (const char* key : {"/index.html", "/search.html", "/setting.html", "/auth.html", "/404.html",
                          "/static/terms.html", "/static/privacy.html", "/templates/auth_page_en.html",
                          "/favicon.ico", "/icons/drive.svg", "/icons/dropbox.svg", "/file.svg"}) {
    EXPECT_NE(assets.find(key), nullptr) << key;
  }
}

TEST(EmbeddedAssets, IdenticalFilesShareOneStream) {
  const EmbeddedAssets& assets = EmbeddedAssets::built_in();
  const AssetStream* plain = assets.find("/templates/auth_page.html");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain, assets.find("/templates/auth_page_zh.html"));
  EXPECT_NE(plain, assets.find("/templates/auth_page_en.html"));
  // One stored copy per distinct content, and nothing stored twice.
  std::set<Bytes> contents;
  for (const auto& [key, path] : dist_files()) contents.insert(read_file(path));
  EXPECT_EQ(assets.streams().size(), contents.size());
  std::set<std::uint32_t> offsets;
  for (const AssetStream& s : assets.streams()) offsets.insert(s.offset);
  EXPECT_EQ(offsets.size(), assets.streams().size());
}

TEST(EmbeddedAssets, ScriptHashesAreOnePerScriptSortedAndMatchTheirFiles) {
  std::vector<std::string> expected;
  for (const auto& [key, path] : dist_files()) {
    // The map iterates in key order, so the expected hashes come out sorted by script path and can
    // be compared index by index.
    if (key.ends_with(".js")) expected.push_back(sha256sum_hash(path));
  }
  ASSERT_FALSE(expected.empty());
  const auto hashes = EmbeddedAssets::built_in().script_hashes();
  ASSERT_EQ(hashes.size(), expected.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i].size(), 53u);
    EXPECT_EQ(hashes[i], expected[i]);
  }
}

TEST(EmbeddedAssets, GetAnswersNothingForMissingKeysAndOtherSpellings) {
  const EmbeddedAssets& assets = EmbeddedAssets::built_in();
  // Lookup is by exact key: no added extension or leading slash, no case folding, and no index
  // page for the root.
  for (const char* key : {"/search", "search.html", "/Search.html", "/search.html/", "", "/", "/search.htm"}) {
    EXPECT_FALSE(assets.get(key).has_value()) << key;
    EXPECT_EQ(assets.find(key), nullptr) << key;
  }
}

Bytes compress(std::string_view text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A table of its own: a good stream, damaged copies of it, and a large one that needs many
// 4096-byte windows.
TEST(EmbeddedAssets, DamagedStreamsAnswerNothing) {
  const std::string text = "<!doctype html><p>hello</p>";
  std::string large;
  // Steps of 7919 modulo 100003 give 0, 7919, 15838 and so on without a repeat in this range,
  // which keeps the text from collapsing into a tiny stream.
  for (int i = 0; large.size() < 300000; ++i) large += std::to_string(i * 7919 % 100003) + ",";
  const Bytes good = compress(text);
  const Bytes big = compress(large);
  Bytes data = good;                                                   // 0: intact
  data.insert(data.end(), good.begin(), good.end() - 3);               // 1: truncated
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x5A;
  data.insert(data.end(), flipped.begin(), flipped.end());             // 2: a byte changed
  data.insert(data.end(), good.begin(), good.end());                   // 3: stored size too small
  data.insert(data.end(), big.begin(), big.end());                     // 4: large, intact
  const std::uint32_t g = static_cast<std::uint32_t>(good.size());
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  // Each row is offset, stored length and decoded size. With g = 30 the offsets are 0, 30, 57, 87
  // and 117, since the truncated copy is 3 bytes shorter; n is 27, so row 3 claims 26.
  const AssetStream streams[] = {
      {0, g, n}, {g, g - 3, n}, {2 * g - 3, g, n}, {3 * g - 3, g, n - 1},
      {4 * g - 3, static_cast<std::uint32_t>(big.size()), static_cast<std::uint32_t>(large.size())},
  };
  // Listed by key, not by stream number, because the constructor stops on unsorted entries; the
  // number is the index into streams.
  const AssetEntry entries[] = {{"/big", 4}, {"/flipped", 2}, {"/good", 0}, {"/short", 3}, {"/truncated", 1}};
  const EmbeddedAssets assets(AssetTable{entries, streams, data, {}});

  const auto as_text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  ASSERT_TRUE(assets.get("/good").has_value());
  EXPECT_EQ(as_text(*assets.get("/good")), text);
  ASSERT_TRUE(assets.get("/big").has_value());
  EXPECT_EQ(as_text(*assets.get("/big")), large);
  for (const char* key : {"/truncated", "/flipped", "/short"}) EXPECT_FALSE(assets.get(key).has_value()) << key;
}

TEST(EmbeddedAssetsDeathTest, AMalformedTableStops) {
  const Bytes data(10, 0);
  // Asks for bytes 4 to 11, but data ends at byte 9.
  const AssetStream streams[] = {{4, 8, 1}};
  const AssetEntry inside[] = {{"/a", 0}};
  EXPECT_DEATH(EmbeddedAssets(AssetTable{inside, streams, data, {}}), "outside the asset data");
  // This stream lies within the data, so only the order of the keys is left to refuse.
  const AssetStream fine[] = {{0, 4, 1}};
  const AssetEntry unsorted[] = {{"/b", 0}, {"/a", 0}};
  EXPECT_DEATH(EmbeddedAssets(AssetTable{unsorted, fine, data, {}}), "not sorted");
}

}  // namespace
}  // namespace trovia::context
