// The web front end compiled into the program: one read-only table of files keyed by URL path.
//
// The table is generated when the program is built, from the front end's build output
// (frontend/dist), by generator/embed_assets.cpp:
//
//   entries    sorted by key, byte order  {"/404.html", stream 0} {"/assets/main-….js", 1} …
//   streams    one per distinct content   {offset, compressed size, plain size}
//   data       the Brotli streams back to back, linked into .rodata with .incbin
//   script     "'sha256-<Base64 of SHA-256 of the plain bytes>'" of every .js asset, by key
//   hashes
//
// Files with identical bytes share one stream (the OAuth return page is stored once under
// /templates/auth_page.html and /templates/auth_page_zh.html). A key is the file's path below
// dist, beginning with "/", compared byte for byte. Lookup is a binary search over the sorted
// keys; nothing is built at start-up and nothing is cached: every get decompresses anew.
//
// Thread safety: the table is constant; every member function may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace trovia::context {

struct AssetStream {
  std::uint32_t offset = 0;           // into AssetTable::data
  std::uint32_t compressed_size = 0;  // bytes of the Brotli stream
  std::uint32_t plain_size = 0;       // bytes of the decompressed file
};

struct AssetEntry {
  std::string_view key;
  std::uint32_t stream = 0;  // index into AssetTable::streams
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key, no key twice
  std::span<const AssetStream> streams;
  std::span<const std::uint8_t> data;
  std::span<const std::string_view> script_hashes;  // sorted by the key of their script
};

// The table generated from frontend/dist.
const AssetTable& embedded_asset_table();

class EmbeddedAssets {
 public:
  // Checks that the table is well formed (sorted keys, streams inside the data); a table
  // that is not stops the program.
  explicit EmbeddedAssets(const AssetTable& table);

  // The assets built into the program.
  static const EmbeddedAssets& built_in();

  // The plain bytes of the file stored under `key`, as a new buffer; nothing for a key
  // that is not in the table and for a stream that does not decode to its stored size.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The stream stored under `key`, or null: the lookup alone, without decompressing.
  const AssetStream* find(std::string_view key) const;

  // Every script asset's CSP source expression, in ascending key order.
  std::span<const std::string_view> script_hashes() const { return table_.script_hashes; }

  std::span<const AssetEntry> entries() const { return table_.entries; }
  std::span<const AssetStream> streams() const { return table_.streams; }

 private:
  AssetTable table_;
};

}  // namespace trovia::context
