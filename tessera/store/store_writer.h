// Writes a segment's document store (".store" or ".store.temp").
//
//   +----------+----------+-----+------------+----------------+--------------+
//   | block 0  | block 1  | ... | skip index | DocStoreFooter | engine footer|
//   +----------+----------+-----+------------+----------------+--------------+
//   0                           offset       body length - 24
//
// A raw block holds consecutive documents, each as VInt(record length) and the
// record (a VInt count of field values, then the field values in their binary
// form). A block closes as soon as its raw bytes pass 16384; it is then
// compressed (compressors.h) and its checkpoint {documents, bytes} goes to the
// skip index (skip_index_builder.h). The footer names the skip index offset and
// the compressor; the directory's write handle appends the engine footer when
// the file is terminated.
//
// Documents are numbered in the order they are stored, from 0. One writer
// belongs to one segment writer or merger and is used from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tessera/common/counting_writer.h"
#include "tessera/common/vint.h"
#include "tessera/core/error.h"
#include "tessera/schema/document.h"
#include "tessera/store/compressors.h"
#include "tessera/store/skip_index_builder.h"


namespace tessera::store {

class StoreReader;

class StoreWriter {
 public:
  // Raw bytes past which the open block is closed.
  static constexpr std::size_t kBlockSize = 16384;

  // An empty writer over the store's write handle.
  StoreWriter(std::unique_ptr<common::TerminatingWrite> handle, Compressor compressor);
  StoreWriter(StoreWriter&&) noexcept = default;
  StoreWriter& operator=(StoreWriter&&) noexcept = default;

  // Serialises a document (already reduced to its stored values) and appends it.
  IoResult<void> store(const schema::Document& document);
  // Appends a document record that is already serialised.
  IoResult<void> store_bytes(std::span<const std::uint8_t> record);
  // Appends a record of `len` bytes that `write` serialises straight into the
  // open block (it is given the block and appends exactly `len` bytes to it),
  // without the copy that store_bytes makes of a record serialised elsewhere.
  // When `write` fails, the block is cut back and its error returned: the
  // store is as it was.
  template <typename Write>
  IoResult<void> store_in_place(std::size_t len, Write&& write) {
    const std::size_t start = current_block_.size();
    common::vint_append(len, current_block_);
    if (IoResult<void> written = write(current_block_); !written) {
      current_block_.resize(start);
      return written;
    }
    return end_record(start, len);
  }
  // Appends every block of another store written with the same compressor,
  // unchanged, with its checkpoints shifted past what this writer holds.
  Result<void> stack(const StoreReader& other);

  // Writes the last block, the skip index and the footer, flushes and
  // terminates the handle. The writer is spent afterwards, whatever the outcome.
  IoResult<void> close() &&;

  // Capacity of the two reusable buffers (counted in the segment's memory use).
  std::size_t mem_usage() const { return intermediary_buffer_.capacity() + current_block_.capacity(); }

  // Documents stored so far (the id the next one gets).
  std::uint32_t num_docs() const { return doc_; }
  Compressor compressor() const { return compressor_; }

 private:
  IoResult<void> flush_block();
  void register_checkpoint(const Checkpoint& checkpoint);
  // Counts the record written into the open block from `start` (its VInt
  // length `len` first) and closes the block once it is full.
  IoResult<void> end_record(std::size_t start, std::size_t len);

  Compressor compressor_;
  SkipIndexBuilder skip_index_builder_;
  std::unique_ptr<common::CountingWriter> writer_;
  std::vector<std::uint8_t> intermediary_buffer_;  // a document being serialised, or a compressed block
  std::vector<std::uint8_t> current_block_;        // raw records of the open block
  std::uint32_t doc_ = 0;
  std::uint32_t first_doc_in_block_ = 0;
};

}  // namespace tessera::store
