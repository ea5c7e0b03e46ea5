// The change-journal reader over one enumeration buffer: any bytes parse into
// entries (records that do not fit are passed over), and the paths built from
// those entries end, whatever their references say (parents missing, chains that
// come back on themselves). The first byte picks the volume's mount point.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "src/usn_journal/usn_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia::usn_journal;
  tessera::fuzz::FuzzInput in(data, size);
  const std::string root = usn_root_prefix(in.take_u8() % 2 ? "/mnt/data/" : "/");
  const std::vector<std::uint8_t> buffer = in.rest_vec();
  std::vector<UsnEntry> entries;
  UsnCounts counts;
  parse_usn_buffer(buffer, entries, counts);
  if (counts.total < 0 || static_cast<std::size_t>(counts.total) != entries.size()) __builtin_trap();
  UsnRefMap map;
  for (const UsnEntry& entry : entries) map.emplace(entry.file_ref, UsnRefEntry{entry.name, entry.parent_ref, entry.is_dir});
  for (const UsnEntry& entry : entries) {
    (void)build_usn_path(entry.file_ref, map, root);
    (void)usn_extension(entry.name, entry.is_dir);
  }
  return 0;
}
