/*
 * Lists a volume's files and folders and gives each one a full path, in two phases.
 * read_usn_journal first requests buffer after buffer; parse_usn_buffer appends what each holds to
 * one entry list and one pair of counters, and the first eight bytes of a buffer say where the
 * next request starts. Only when the list is complete does it index the entries by reference and
 * let build_usn_path climb from each entry's parent to the root, so a parent listed after its
 * child is still found.
 */
#include "src/usn_journal/usn_journal.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "src/platform/usn_record.h"
#include "tessera/common/endian.h"
#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

namespace trovia::usn_journal {

namespace c = tessera::common;
using platform::kUsnRecordHeaderSize;

std::expected<UsnJournalReader, std::string> open_usn_volume(const std::string& mount_point) {
  auto volume = platform::open_volume(mount_point);
  if (!volume) return std::unexpected(fmt::format("打开卷 {} 失败: {} (需要管理员权限)", mount_point, volume.error()));
  return UsnJournalReader{mount_point, std::move(*volume)};
}

std::string usn_extension(std::string_view name, bool is_dir) {
  if (is_dir) return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}

void parse_usn_buffer(std::span<const std::uint8_t> returned, std::vector<UsnEntry>& entries, UsnCounts& counts) {
  const std::size_t n = returned.size();
  const std::uint8_t* b = returned.data();
  std::size_t t = platform::kEnumContinuationSize;
  while (t < n && t + kUsnRecordHeaderSize <= n) {
    std::uint32_t length = c::load_u32_le(b + t + platform::kUsnRecordLengthOffset);
    // The loop condition keeps t below n, so n - t cannot wrap. A zero length would leave t in
    // place and loop forever.
    if (length == 0 || length > n - t) break;
    std::size_t name_length = c::load_u16_le(b + t + platform::kUsnFileNameLengthOffset);
    std::size_t name_offset = c::load_u16_le(b + t + platform::kUsnFileNameOffsetOffset);
    // The offset counts from the start of the record, hence the added t. Length and offset are
    // 16-bit values, so the sum cannot wrap a size_t.
    if (name_length == 0 || t + name_length + name_offset > n) {
      t += length;
      continue;
    }
    // The length is in bytes; rounding down to an even count drops half a UTF-16 unit, so 7
    // becomes 6.
    std::string name = tessera::json::utf16le_to_utf8(
        std::string_view(reinterpret_cast<const char*>(b + t + name_offset), name_length / 2 * 2));
    if (name == "." || name == "..") {
      t += length;
      continue;
    }
    bool is_dir = (c::load_u32_le(b + t + platform::kUsnFileAttributesOffset) & platform::kFileAttributeDirectory) != 0;
    ++counts.total;
    if (is_dir) ++counts.directories;
    UsnEntry e;
    // Must come before the next line, which moves the name away.
    e.extension = usn_extension(name, is_dir);
    e.name = std::move(name);
    e.file_ref = c::load_u64_le(b + t + platform::kUsnFileReferenceOffset);
    e.parent_ref = c::load_u64_le(b + t + platform::kUsnParentReferenceOffset);
    e.is_dir = is_dir;
    entries.push_back(std::move(e));
    if (counts.total % kProgressInterval == 0)
      LOG_DEBUG(kLogTarget, "已读取 {} 个条目 (目录: {})", counts.total, counts.directories);
    t += length;
  }
}

// Gathers names from the entry upwards, then writes them in reverse. With reference 70 named "b"
// under 60, 60 named "a" under 5, and root "/mnt", the chain is b, a and the result "/mnt/a/b";
// reference 5 itself gives just "/mnt".
std::string build_usn_path(std::uint64_t reference, const UsnRefMap& map, std::string_view root) {
  // Walks up the parent chain, keeping the entries from this one to the root.
  // Chains of up to kShort links (nearly all) need no allocation; longer ones
  // keep the references seen in a set so that a cycle is found.
  constexpr std::size_t kShort = 64;
  std::array<const UsnRefEntry*, kShort> short_chain;
  std::array<std::uint64_t, kShort> short_seen;
  std::vector<const UsnRefEntry*> long_chain;
  std::unordered_set<std::uint64_t> long_seen;
  std::size_t depth = 0;
  for (std::uint64_t r = reference;;) {
    if (r == platform::kRootFileReference || r == platform::kRootFileReferenceLong) break;
    auto found = map.find(r);
    if (found == map.end()) break;
    if (depth < kShort) {
      if (std::find(short_seen.begin(), short_seen.begin() + static_cast<std::ptrdiff_t>(depth), r) !=
          short_seen.begin() + static_cast<std::ptrdiff_t>(depth))
        break;  // a cycle: what was gathered hangs under the root
      short_seen[depth] = r;
      short_chain[depth] = &found->second;
      // The 64th link has just filled the arrays, so all 64 are copied before a 65th arrives; from
      // then on only the set and the vector grow.
      if (depth + 1 == kShort) {
        long_seen.insert(short_seen.begin(), short_seen.end());
        long_chain.assign(short_chain.begin(), short_chain.end());
      }
    } else {
      if (!long_seen.insert(r).second) break;
      long_chain.push_back(&found->second);
    }
    ++depth;
    r = found->second.parent_ref;
  }
  const UsnRefEntry* const* chain = depth <= kShort ? short_chain.data() : long_chain.data();
  std::size_t length = root.size();
  for (std::size_t i = 0; i < depth; ++i) length += 1 + chain[i]->name.size();
  std::string path;
  path.reserve(length + 1 + 64);  // room for the caller's "/" and entry name
  path += root;
  for (std::size_t i = depth; i-- > 0;) {
    path += '/';
    path += chain[i]->name;
  }
  return path;
}

// "/mnt/c//" gives "/mnt/c" and "/" gives "", so adding "/" and a name does not double the slash.
std::string usn_root_prefix(std::string_view mount_point) {
  while (mount_point.ends_with('/')) mount_point.remove_suffix(1);
  return std::string(mount_point);
}

std::expected<std::vector<UsnEntry>, std::string> read_usn_journal(UsnJournalReader& reader) {
  LOG_INFO(kLogTarget, "开始从 {} 读取 USN Journal", reader.volume_path);
  auto journal = reader.volume_handle->query_usn_journal();
  if (!journal) return std::unexpected(fmt::format("查询 USN Journal 失败: {}", journal.error()));
  LOG_INFO(kLogTarget, "USN Journal ID: {}, NextUsn: {}", journal->usn_journal_id, journal->next_usn);

  platform::MftEnumData input{0, 0, journal->next_usn};
  std::vector<std::uint8_t> buffer(kEnumBufferSize, 0);
  std::vector<UsnEntry> entries;
  UsnCounts counts;
  for (;;) {
    auto returned = reader.volume_handle->enum_usn_data(input, buffer);
    if (!returned) {
      if (returned.error() == platform::kErrorHandleEof) break;
      return std::unexpected(fmt::format("DeviceIoControl (ENUM_USN_DATA) 失败: {}", returned.error()));
    }
    std::size_t got = std::min<std::size_t>(*returned, buffer.size());
    if (got < platform::kEnumContinuationSize) break;
    // Room for about the records of this buffer, growing geometrically.
    std::size_t wanted = entries.size() + got / platform::usn_record_size(16);
    if (wanted > entries.capacity()) entries.reserve(std::max(wanted, 2 * entries.capacity()));
    parse_usn_buffer(std::span<const std::uint8_t>(buffer.data(), got), entries, counts);
    input.start_file_reference_number = c::load_u64_le(buffer.data());
  }
  buffer = {};
  LOG_INFO(kLogTarget, "USN Journal 读取完成: 总计 {} 个条目 ({} 个目录, {} 个文件)", counts.total, counts.directories,
           counts.total - counts.directories);

  LOG_INFO(kLogTarget, "开始构建文件路径树...");
  UsnRefMap map;
  map.reserve(entries.size());
  // The map's names are views into entries, so the list must not reallocate and no name may change
  // while the map is in use; the loop below writes only full_path. Of entries sharing a reference,
  // the last one wins here, though all stay in the list.
  for (const UsnEntry& e : entries) map.insert_or_assign(e.file_ref, UsnRefEntry{e.name, e.parent_ref, e.is_dir});
  const std::string root = usn_root_prefix(reader.volume_path);
  for (UsnEntry& e : entries) {
    // Climbs from the parent and adds the entry's own name afterwards, so entries that share a
    // reference still end in their own names.
    e.full_path = build_usn_path(e.parent_ref, map, root);
    e.full_path += '/';
    e.full_path += e.name;
  }
  LOG_INFO(kLogTarget, "路径构建完成");
  return entries;
}

}  // namespace trovia::usn_journal
