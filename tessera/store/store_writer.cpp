/*
 * Gathers serialised records in an open raw block, and compresses and writes that block once it
 * grows past kBlockSize. doc_ counts the stored documents and first_doc_in_block_ marks where the
 * open block begins, so the two are equal when no record is waiting. The byte positions in
 * checkpoints come from the counting writer, which must therefore see the blocks in the order
 * their checkpoints are registered. Stacking copies the blocks of another store as they are and
 * renumbers their checkpoints.
 */
#include "tessera/store/store_writer.h"

#include <limits>

#include <fmt/format.h>

#include "tessera/common/vint.h"
#include "tessera/core/poison_lock.h"
#include "tessera/schema/document.h"
#include "tessera/store/doc_store_footer.h"
#include "tessera/store/store_reader.h"

namespace tessera::store {

StoreWriter::StoreWriter(std::unique_ptr<common::TerminatingWrite> handle, Compressor compressor)
    : compressor_(compressor), writer_(std::make_unique<common::CountingWriter>(std::move(handle))) {}

// Checks the record against its declared length: a record of 300 bytes has a 2-byte VInt, so the
// block must have grown by 302 bytes.
IoResult<void> StoreWriter::end_record(std::size_t start, std::size_t len) {
  if (current_block_.size() != start + common::vint_len(len) + len) {
    core::abort_with("assertion failed: a record written in place has the length it declared");
  }
  ++doc_;
  // Testing after the append keeps a record whole within one block. A block of 16000 bytes that
  // takes 502 more closes at 16502, while one of exactly 16384 stays open.
  if (current_block_.size() > kBlockSize) return flush_block();
  return {};
}

IoResult<void> StoreWriter::store(const schema::Document& document) {
  intermediary_buffer_.clear();
  TESSERA_TRY_VOID(document.serialize(intermediary_buffer_));
  return store_bytes(intermediary_buffer_);
}

IoResult<void> StoreWriter::store_bytes(std::span<const std::uint8_t> record) {
  return store_in_place(record.size(), [record](std::vector<std::uint8_t>& block) -> IoResult<void> {
    block.insert(block.end(), record.begin(), record.end());
    return {};
  });
}

IoResult<void> StoreWriter::flush_block() {
  if (doc_ == 0) core::abort_with("assertion failed: self.doc > 0");
  // The result is a view, so the buffers handed in stay untouched until write_all has returned.
  const std::span<const std::uint8_t> block =
      TESSERA_TRY(compress_block_view(compressor_, current_block_, intermediary_buffer_));
  const std::uint64_t start = writer_->written_bytes();
  TESSERA_TRY_VOID(writer_->write_all(block));
  const std::uint64_t end = writer_->written_bytes();
  register_checkpoint(Checkpoint{first_doc_in_block_, doc_, start, end});
  current_block_.clear();
  return {};
}

void StoreWriter::register_checkpoint(const Checkpoint& checkpoint) {
  skip_index_builder_.insert(checkpoint);
  first_doc_in_block_ = checkpoint.doc_end;
}

Result<void> StoreWriter::stack(const StoreReader& other) {
  if (other.compressor() != compressor_) {
    return std::unexpected(TesseraError::invalid_argument(
        fmt::format("cannot stack a doc store compressed with {} onto one compressed with {}",
                    compressor_name(other.compressor()), compressor_name(compressor_))));
  }
  // Copied blocks must start at a block boundary. The shifts below are read after this flush
  // because it moves the write position.
  if (!current_block_.empty()) TESSERA_TRY_VOID(flush_block());
  if (first_doc_in_block_ != doc_) core::abort_with("assertion failed: self.first_doc_in_block == self.doc");

  const std::uint32_t doc_shift = doc_;
  const std::uint64_t byte_shift = writer_->written_bytes();
  // Subtracting from the maximum avoids an overflowing sum: after 4294967290 documents, 5 more
  // still fit.
  if (other.num_docs() > std::numeric_limits<std::uint32_t>::max() - doc_shift) {
    return std::unexpected(TesseraError::invalid_argument(
        fmt::format("stacking {} documents after {} exceeds the document id range", other.num_docs(), doc_shift)));
  }
  const common::OwnedBytes blocks = TESSERA_TRY(other.block_data().read_bytes());
  TESSERA_TRY_VOID(writer_->write_all(blocks.as_span()));

  // The checkpoints come from a file: check that they chain before the skip
  // index builder, which trusts its input, sees them.
  LayerCursor checkpoints = other.block_checkpoints();
  std::uint64_t next_byte = byte_shift;
  while (auto c = checkpoints.next()) {
    const Checkpoint shifted{c->doc_start + doc_shift, c->doc_end + doc_shift, c->byte_start + byte_shift,
                             c->byte_end + byte_shift};
    // With shifts of 100 documents and 5000 bytes, docs 0..40 at bytes 0..900 become 100..140 at
    // 5000..5900, and the next checkpoint must start at 140 and 5900.
    if (c->doc_end > other.num_docs() || c->byte_end > blocks.len() || shifted.doc_start != doc_ ||
        shifted.byte_start != next_byte) {
      return std::unexpected(TesseraError::data_corruption(
          fmt::format("doc store checkpoint docs {}..{} bytes {}..{} does not chain in the stacked store",
                      c->doc_start, c->doc_end, c->byte_start, c->byte_end)));
    }
    register_checkpoint(shifted);
    doc_ = shifted.doc_end;
    next_byte = shifted.byte_end;
  }
  return {};
}

IoResult<void> StoreWriter::close() && {
  if (!current_block_.empty()) TESSERA_TRY_VOID(flush_block());
  std::vector<std::uint8_t> tail;
  // Taken after the last block and before the tail is written, so it is where the skip index
  // starts.
  const std::uint64_t skip_index_offset = writer_->written_bytes();
  skip_index_builder_.write(tail);
  DocStoreFooter{skip_index_offset, compressor_}.EncodeTo(tail);
  TESSERA_TRY_VOID(writer_->write_all(std::span<const std::uint8_t>(tail)));
  TESSERA_TRY_VOID(writer_->flush());
  return writer_->terminate();
}

}  // namespace tessera::store
