// Postings and positions of one term. Input: a record-option byte, the document
// frequency (u32 LE), the length of the postings bytes (u16 LE), those bytes, then
// the positions file.
#include "fuzz/fuzz_input.h"
#include "tessera/core/check.h"
#include "tessera/postings/block_segment_postings.h"
#include "tessera/postings/position_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  using schema::IndexRecordOption;
  tessera::fuzz::FuzzInput in(data, size);
  const std::uint8_t options = in.take_u8();
  const auto field_option = static_cast<IndexRecordOption>(options % 3);
  const auto requested = static_cast<IndexRecordOption>((options / 3) % 3);
  const auto doc_freq = static_cast<std::uint32_t>(in.take_le(4));
  const auto postings = in.take_bytes(in.take_le(2));
  const auto positions = in.rest_vec();

  if (auto block = postings::BlockSegmentPostings::open(doc_freq, common::OwnedBytes::copy_of(postings),
                                                        field_option, requested)) {
    std::uint64_t docs = 0;
    // Each block holds at least one document, so doc_freq bounds the blocks.
    for (std::uint64_t blocks = 0; block->block_len() > 0; ++blocks) {
      TESSERA_CHECK(blocks <= doc_freq, "no more blocks than documents");
      docs += block->block_len();
      TESSERA_CHECK(block->freqs().size() <= block->block_len(), "a frequency per document at most");
      block->advance();
    }
    TESSERA_CHECK(docs <= doc_freq, "no more documents than the frequency");
  }
  if (auto reader = postings::PositionReader::open(common::OwnedBytes(positions))) {
    std::vector<std::uint32_t> out(300);
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{127}, std::uint64_t{128},
                                 std::uint64_t{1000}, doc_freq * std::uint64_t{7}}) {
      if (!reader->read_positions(offset, out)) break;
    }
  }
  return 0;
}
