// The journal record parser over a synthesized 1 MiB buffer of file records with
// names of 12 characters: records per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/platform/usn_record.h"
#include "src/usn_journal/usn_journal.h"
#include "tessera/common/endian.h"
#include "tessera/json/utf8.h"

namespace {

void BM_ParseUsnBuffer(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(trovia::usn_journal::kEnumBufferSize, 0);
  // Records begin after the continuation value that stands at the front of an enumeration buffer.
  std::size_t at = trovia::platform::kEnumContinuationSize, records = 0;
  for (std::uint64_t ref = 0x100;; ++ref) {
    std::string name16;
    tessera::json::append_utf16le(name16, "doc" + std::to_string(ref % 100000) + ".docx");
    // The only way out of the loop: the size is checked before encoding, so no record is written
    // past the end.
    if (at + trovia::platform::usn_record_size(name16.size()) > buffer.size()) break;
    // The name's size is in bytes: reference 256 gives doc256.docx, 11 characters in 22 bytes.
    // References divisible by ten, from 260 on, carry 0x10.
    at += trovia::platform::encode_usn_record(std::span(buffer).subspan(at), {ref, 5, ref % 10 ? 0u : 0x10u, name16});
    ++records;
  }
  // Ends at the last record, leaving out the unused zero bytes behind it.
  std::span<const std::uint8_t> returned(buffer.data(), at);
  std::vector<trovia::usn_journal::UsnEntry> entries;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations need not grow the vector, and the count
    // below starts from 0.
    entries.clear();
    trovia::usn_journal::UsnCounts counts;
    trovia::usn_journal::parse_usn_buffer(returned, entries, counts);
    if (entries.size() != records) return state.SkipWithError("records lost");
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}

BENCHMARK(BM_ParseUsnBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
