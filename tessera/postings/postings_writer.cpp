#include "tessera/postings/postings_writer.h"

#include <algorithm>
#include <cstring>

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

std::vector<TermHashMapEntry> sorted_term_entries(const TermHashMap& map) {
  std::vector<TermHashMapEntry> entries;
  entries.reserve(map.len());
  for (TermHashMapEntry e : map) entries.push_back(e);
  std::sort(entries.begin(), entries.end(), [](const TermHashMapEntry& a, const TermHashMapEntry& b) {
    const std::size_t n = std::min(a.key.size(), b.key.size());
    const int c = n == 0 ? 0 : std::memcmp(a.key.data(), b.key.data(), n);
    return c != 0 ? c < 0 : a.key.size() < b.key.size();
  });
  return entries;
}

}  // namespace tessera::postings
