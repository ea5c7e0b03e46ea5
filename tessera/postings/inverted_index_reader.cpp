/*
 * Cuts the bytes of single terms out of one field's postings and positions slices. Opening takes
 * the leading token count off the postings slice, and what remains is the base that the ranges in
 * a term info count from. Both ways of reading a term go through read_range, which checks a range
 * against its slice before it reads. The full postings are the block postings plus, when asked
 * for, a positions reader over the second slice.
 */
#include "tessera/postings/inverted_index_reader.h"

namespace tessera::postings {

namespace {

Result<common::OwnedBytes> read_range(const directory::FileSlice& slice, const termdict::ByteRange& range,
                                      const char* what) {
  // The end is exclusive: in a slice of 100 bytes, 90..100 and the empty 50..50 pass, while
  // 90..101 and 60..50 are reported as corruption.
  if (range.start > range.end || range.end > slice.len()) {
    return std::unexpected(TesseraError::data_corruption(fmt::format(
        "term {} range {}..{} outside the {} bytes of the field's {}", what, range.start, range.end, slice.len(),
        what)));
  }
  return from_io(slice.read_bytes_slice(range.start, range.end));
}

}  // namespace

Result<InvertedIndexReader> InvertedIndexReader::open(std::shared_ptr<const termdict::TermDictionary> terms,
                                                      const directory::FileSlice& postings_sub_file,
                                                      directory::FileSlice positions_sub_file,
                                                      schema::IndexRecordOption record_option) {
  if (postings_sub_file.len() < 8) return std::unexpected(TesseraError(IoError::unexpected_eof()));
  // The length check above must come first, since the split needs 8 bytes. The reader keeps only
  // the part after them.
  auto [header, postings] = postings_sub_file.split(8);
  common::OwnedBytes header_bytes = TESSERA_TRY(from_io(header.read_bytes()));
  const std::uint64_t total_num_tokens = TESSERA_TRY(from_io(header_bytes.read_u64()));
  return InvertedIndexReader(std::move(terms), std::move(postings), std::move(positions_sub_file), record_option,
                             total_num_tokens);
}

InvertedIndexReader InvertedIndexReader::empty(schema::IndexRecordOption record_option) {
  return InvertedIndexReader(termdict::empty_term_dictionary(), directory::FileSlice::empty(),
                             directory::FileSlice::empty(), record_option, 0);
}

Result<BlockSegmentPostings> InvertedIndexReader::read_block_postings(const termdict::TermInfo& term_info,
                                                                      schema::IndexRecordOption requested_option) const {
  auto bytes = TESSERA_TRY(read_range(postings_, term_info.postings_range, "postings"));
  return BlockSegmentPostings::open(term_info.doc_freq, std::move(bytes), record_option_, requested_option);
}

Result<SegmentPostings> InvertedIndexReader::read_postings(const termdict::TermInfo& term_info,
                                                           schema::IndexRecordOption requested_option) const {
  auto block = TESSERA_TRY(read_block_postings(term_info, requested_option));
  // Stays empty when positions are not requested; positions_range is then neither checked nor
  // read.
  std::optional<PositionReader> positions;
  if (schema::has_positions(requested_option)) {
    auto bytes = TESSERA_TRY(read_range(positions_, term_info.positions_range, "positions"));
    positions = TESSERA_TRY(PositionReader::open(std::move(bytes)));
  }
  return SegmentPostings(std::move(block), std::move(positions));
}

}  // namespace tessera::postings
