/*
 * Reads documents from a store file by number or in sequence. open works backwards from the footer
 * to the skip index and the block data. A lookup finds the checkpoint of the document's block,
 * gets the block through the cache and takes one record out of it; on a miss, decode_block may
 * decode only the front that should hold the record. DocStoreIter walks the checkpoints in order
 * and uses the same cache, holding one block at a time.
 */
#include "tessera/store/store_reader.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "tessera/common/alive_bitset.h"
#include "tessera/common/vint.h"
#include "tessera/schema/document.h"
#include "tessera/store/doc_store_footer.h"

namespace tessera::store {

Result<StoreReader> StoreReader::open(directory::FileSlice store_file, std::size_t cache_num_blocks,
                                      LookupFences fences) {
  const std::uint64_t len = store_file.len();
  const std::uint64_t footer_start = TESSERA_TRY(DocStoreFooter::StartIn(len));
  auto footer_bytes = TESSERA_TRY(store_file.read_bytes_slice(footer_start, len));
  const DocStoreFooter footer = TESSERA_TRY(DocStoreFooter::DecodeFrom(footer_bytes.as_span()));
  // Both slices below use the offset as a bound, so it must not lie past the footer's start.
  if (footer.offset > footer_start) {
    return std::unexpected(TesseraError::data_corruption(fmt::format(
        "doc store skip index offset {} lies beyond the {} bytes before the footer", footer.offset, footer_start)));
  }
  auto skip_bytes = TESSERA_TRY(store_file.read_bytes_slice(footer.offset, footer_start));
  SkipIndex skip_index = TESSERA_TRY(SkipIndex::open(skip_bytes));

  StoreReader reader;
  reader.data_ = store_file.slice(0, footer.offset);
  reader.cache_ = std::make_shared<BlockCache>(cache_num_blocks, fences);
  reader.space_usage_ = {footer.offset, footer_start - footer.offset};
  reader.compressor_ = footer.compressor;
  // The document count is the doc end of the last checkpoint that decodes; an index without
  // checkpoints leaves it at its initial value.
  LayerCursor checkpoints = skip_index.checkpoints();
  while (auto c = checkpoints.next()) reader.num_docs_ = c->doc_end;
  // Left empty when the layers do not fit together; lookups then walk the skip index instead.
  std::optional<BlockTable> table;
  // The table counts blocks in 32 bits.
  if (auto sorted = skip_index.sorted_blocks(); sorted && sorted->size() <= std::numeric_limits<std::uint32_t>::max()) {
    table.emplace(std::move(*sorted));
  }
  reader.blocks_ = std::make_shared<const Blocks>(Blocks{std::move(skip_index), std::move(table)});
  return reader;
}

Result<CachedBlock> StoreReader::decode_block(const Checkpoint& checkpoint, std::size_t record) const {
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > data_.len()) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("doc store block {}..{} lies outside the {} bytes of blocks", checkpoint.byte_start,
                    checkpoint.byte_end, data_.len())));
  }
  auto compressed = TESSERA_TRY(data_.read_bytes_slice(checkpoint.byte_start, checkpoint.byte_end));
  const std::uint64_t raw_len = TESSERA_TRY(raw_block_len(compressor_, compressed.as_span()));
  // A checkpoint whose doc end is not above its start counts as empty, which avoids a wrapped
  // subtraction.
  const std::size_t num_docs = checkpoint.doc_end > checkpoint.doc_start ? checkpoint.doc_end - checkpoint.doc_start : 0;
  // An uncompressed block is the bytes read.
  if (compressor_ == Compressor::None) return CachedBlock::index(std::move(compressed), true, num_docs);

  // Room for what is decoded, not zeroed: a front alone, as the cache counts
  // it, or the whole block.
  const auto decode = [&](std::size_t len, bool complete) -> Result<CachedBlock> {
    std::shared_ptr<std::uint8_t[]> raw = std::make_shared_for_overwrite<std::uint8_t[]>(len);
    const std::span<std::uint8_t> out(raw.get(), len);
    TESSERA_TRY_VOID(lz4_decompress_front(compressed.as_span(), out));
    // A front holds about its share of the records, and a few more.
    const std::size_t expected = complete ? num_docs : std::min<std::size_t>(num_docs, num_docs * len / raw_len + 16);
    return CachedBlock::index(common::OwnedBytes(std::move(raw), out), complete, expected);
  };
  // For one record, the front of the block up to where records of an even
  // length would put its end, and a sixteenth of the block more; the whole
  // block when that is most of it, or when the record lies further on.
  if (record != CachedBlock::kWholeBlock && record < num_docs) {
    // With 16384 raw bytes and 100 records, record 9 gives 1638 + 1024 + 64 = 2726, below the
    // limit of 12288, so a front is decoded. Record 80 gives 14359, so the whole block is. The
    // limit also keeps the front shorter than the block, as lz4_decompress_front requires.
    const std::uint64_t front = raw_len * (record + 1) / num_docs + raw_len / 16 + 64;
    if (front < raw_len / 4 * 3) {
      CachedBlock block = TESSERA_TRY(decode(static_cast<std::size_t>(front), false));
      // Long records early in the block can push the wanted one past the front. That front is then
      // dropped and the block decoded again in full.
      if (block.answers(record)) return block;
    }
  }
  return decode(static_cast<std::size_t>(raw_len), true);
}

Result<std::shared_ptr<const CachedBlock>> StoreReader::cached_block(const Checkpoint& checkpoint,
                                                                     std::size_t record) const {
  // A block is known by its start offset. The record goes along because a cached entry may be a
  // front that does not reach it.
  if (auto hit = cache_->get(checkpoint.byte_start, record)) return hit;
  cache_->count_miss();
  auto block = std::make_shared<const CachedBlock>(TESSERA_TRY(decode_block(checkpoint, record)));
  // Reached only after a successful decode, so failures are not cached and the next lookup reads
  // the block again.
  cache_->insert(checkpoint.byte_start, block);
  return block;
}

Result<common::OwnedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  std::shared_ptr<const CachedBlock> block = TESSERA_TRY(cached_block(checkpoint));
  // The span is taken before the pointer moves into the result, which then keeps the cached block
  // alive even if the cache drops it.
  const std::span<const std::uint8_t> bytes = block->bytes.as_span();
  return common::OwnedBytes(std::move(block), bytes);
}

Result<common::OwnedBytes> StoreReader::find_document_bytes(std::uint32_t doc) const {
  const Checkpoint* checkpoint = nullptr;
  // Declared out here because checkpoint may point to it until the end of the function.
  std::optional<Checkpoint> sought;
  if (blocks_->table) {
    checkpoint = blocks_->table->find(doc);
  } else if ((sought = blocks_->skip_index.seek(doc))) {
    checkpoint = &*sought;
  }
  if (!checkpoint) return std::unexpected(TesseraError::invalid_argument(fmt::format("Failed to lookup Doc #{}.", doc)));
  // A search by doc end can land on a block that starts after doc, and the subtraction below would
  // then wrap. For a checkpoint 100..200, document 150 is record 50.
  if (doc < checkpoint->doc_start) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("doc store checkpoint {}..{} found for Doc #{}", checkpoint->doc_start, checkpoint->doc_end, doc)));
  }
  const std::size_t record = doc - checkpoint->doc_start;
  std::shared_ptr<const CachedBlock> block = TESSERA_TRY(cached_block(*checkpoint, record));
  // The reference is bound first because the call below gives the pointer away.
  const CachedBlock& cached = *block;
  return cached.record(record, std::move(block));
}

Result<schema::Document> StoreReader::get(std::uint32_t doc) const {
  const common::OwnedBytes record = TESSERA_TRY(get_document_bytes(doc));
  std::span<const std::uint8_t> cursor = record.as_span();
  return TESSERA_TRY(schema::Document::deserialize(cursor));
}

DocStoreIter StoreReader::iter_raw(const common::AliveBitSet* alive) const { return DocStoreIter(*this, alive); }

// The iterator keeps plain pointers, so the reader and the bitset must outlive it. A null bitset
// means that no document is skipped.
DocStoreIter::DocStoreIter(const StoreReader& reader, const common::AliveBitSet* alive)
    : reader_(&reader), alive_(alive), checkpoints_(reader.block_checkpoints()), last_doc_(reader.num_docs()) {}

void DocStoreIter::load_block() {
  // Set before the read, so a block that fails is not read again for each of its documents.
  block_loaded_ = true;
  auto block = reader_->cached_block(*current_);
  if (block) {
    block_ = std::move(*block);
    block_error_.reset();
  } else {
    block_.reset();
    // Only the kind is kept, from which next builds a new error for each document; an error that
    // is not an I/O error counts as InvalidData.
    block_error_ = block.error().io_error() ? block.error().io_error()->kind() : IoErrorKind::InvalidData;
  }
}

std::optional<Result<common::OwnedBytes>> DocStoreIter::next() {
  while (doc_ < last_doc_) {
    // Advanced before anything can fail, so a caller that goes on after an error gets the next
    // document.
    const std::uint32_t d = doc_++;
    // A loop, because checkpoints that end at or before d have to be passed over.
    while (!current_ || d >= current_->doc_end) {
      current_ = checkpoints_.next();
      block_loaded_ = false;
      block_error_.reset();
      if (!current_) {
        // Ends the iteration, so that running out of checkpoints is reported once and not for each
        // document left.
        doc_ = last_doc_;
        return Result<common::OwnedBytes>(std::unexpected(TesseraError::data_corruption(
            "the current checkpoint in the doc store iterator is none, this should never happen")));
      }
    }
    // Tested before loading, so a block whose documents are all deleted is never read.
    if (alive_ && !alive_->is_alive(d)) continue;
    if (!block_loaded_) load_block();
    if (block_error_) {
      return Result<common::OwnedBytes>(
          std::unexpected(IoError(*block_error_, "error when reading block in doc store")));
    }
    // The block's records decode in order: the first that does not stops the
    // block, as stepping over the records would.
    auto record = block_->record(d - current_->doc_start, block_);
    // This document returns the record's own error; later live documents of the block get the
    // general one above, until the next checkpoint clears it.
    if (!record) block_error_ = IoErrorKind::InvalidData;
    return record;
  }
  return std::nullopt;
}

}  // namespace tessera::store
