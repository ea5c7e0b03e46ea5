#include "tessera/postings/postings_writer.h"

#include <algorithm>
#include <cstring>

#include "tessera/common/endian.h"
#include "tessera/postings/json_postings_writer.h"
#include "tessera/postings/postings_serializer.h"
#include "tessera/postings/postings_writer_impl.h"

namespace tessera::postings {

namespace {

class SerializerSink final : public PostingsSink {
 public:
  explicit SerializerSink(PostingsSerializer& serializer) : serializer_(serializer) {}

  IoResult<void> new_term(std::span<const std::uint8_t> term_value, std::uint32_t term_doc_freq) override {
    auto r = serializer_.new_term(term_value, term_doc_freq);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  }
  void write_doc(std::uint32_t doc, std::uint32_t term_freq, std::span<const std::uint32_t> deltas) override {
    serializer_.write_doc(doc, term_freq, deltas);
  }
  IoResult<void> close_term() override { return serializer_.close_term(); }

 private:
  PostingsSerializer& serializer_;
};

}  // namespace

IoResult<void> PostingsWriter::serialize_field_postings(std::span<const TermHashMapEntry> sorted_terms,
                                                        const DocIdMapping* mapping, const IndexingContext& ctx,
                                                        PostingsSerializer& serializer) const {
  SerializerSink sink(serializer);
  return serialize_into(sorted_terms, mapping, ctx, sink);
}

std::unique_ptr<PostingsWriter> make_postings_writer(schema::PostingsWriterChoice choice) {
  using schema::PostingsWriterKind;
  using schema::RecorderKind;
  if (choice.writer == PostingsWriterKind::Json) return make_json_postings_writer(choice.recorder);
  switch (choice.recorder) {
    case RecorderKind::DocIds:
      return std::make_unique<detail::SpecializedPostingsWriter<DocIdRecorder>>();
    case RecorderKind::TermFrequency:
      return std::make_unique<detail::SpecializedPostingsWriter<TermFrequencyRecorder>>();
    case RecorderKind::TermFrequencyAndPosition:
      return std::make_unique<detail::SpecializedPostingsWriter<PositionRecorder>>();
  }
  core::abort_with("unknown recorder kind");
}

std::unique_ptr<PostingsWriter> postings_writer_from_field_entry(const schema::FieldEntry& entry) {
  return make_postings_writer(schema::postings_writer_for_field(entry));
}

namespace {

// A term as it is sorted: its first 16 bytes as two big-endian words (zero
// past its end), so that most comparisons are two integer compares instead of
// a memcmp through the key arena. Equal words leave the order to the bytes
// after them.
struct SortKey {
  std::uint64_t head;
  std::uint64_t next;
  Addr record;  // the term's record in the key arena
};

std::uint64_t key_word(std::span<const std::uint8_t> key, std::size_t from) {
  std::uint8_t word[8] = {};
  if (from < key.size()) std::memcpy(word, key.data() + from, std::min<std::size_t>(8, key.size() - from));
  return common::load_u64_be(word);
}

// a < b for two keys whose first `from` bytes are equal.
bool key_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t from) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n <= from ? 0 : std::memcmp(a.data() + from, b.data() + from, n - from);
  return c != 0 ? c < 0 : a.size() < b.size();
}

}  // namespace

std::vector<TermHashMapEntry> sorted_term_entries(const TermHashMap& map) {
  // The sort keys go before the entries are made: at most one of the two is
  // held beside the order (SORTED_TERM_BYTES per term).
  std::vector<Addr> order(map.len());
  {
    std::vector<SortKey> keys;
    keys.reserve(map.len());
    for (std::size_t i = 0; i < map.len(); ++i) {
      const Addr record = map.record_addr(i);
      const auto key = map.key_of_record(record);
      keys.push_back({key_word(key, 0), key_word(key, 8), record});
    }
    std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
      if (a.head != b.head) return a.head < b.head;
      if (a.next != b.next) return a.next < b.next;
      return key_less(map.key_of_record(a.record), map.key_of_record(b.record), 16);
    });
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].record;
  }
  std::vector<TermHashMapEntry> sorted;
  sorted.reserve(order.size());
  for (const Addr record : order) sorted.push_back(map.entry_of_record(record));
  return sorted;
}

}  // namespace tessera::postings
