#include "tessera/store/store_reader.h"

#include <vector>

#include <fmt/format.h>

#include "tessera/common/alive_bitset.h"
#include "tessera/common/vint.h"
#include "tessera/schema/document.h"
#include "tessera/store/doc_store_footer.h"

namespace tessera::store {

namespace {

constexpr std::string_view kCachePoisoned = "doc store block cache lock poisoned";

// Steps over one record (VInt length and bytes) at `pos` of `block`; returns the
// record's range.
Result<std::pair<std::size_t, std::size_t>> next_record(const common::OwnedBytes& block, std::size_t pos) {
  std::span<const std::uint8_t> cursor = block.as_span().subspan(pos);
  const std::uint64_t len = TESSERA_TRY(common::vint_read(cursor));
  const std::size_t start = block.len() - cursor.size();
  if (len > cursor.size()) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("doc store record of {} bytes runs past the end of its block ({} bytes left)", len,
                    cursor.size())));
  }
  return std::pair{start, start + static_cast<std::size_t>(len)};
}

}  // namespace

Result<StoreReader> StoreReader::open(directory::FileSlice store_file, std::size_t cache_num_blocks) {
  const std::uint64_t len = store_file.len();
  const std::uint64_t footer_start = TESSERA_TRY(DocStoreFooter::StartIn(len));
  auto footer_bytes = TESSERA_TRY(store_file.read_bytes_slice(footer_start, len));
  const DocStoreFooter footer = TESSERA_TRY(DocStoreFooter::DecodeFrom(footer_bytes.as_span()));
  if (footer.offset > footer_start) {
    return std::unexpected(TesseraError::data_corruption(fmt::format(
        "doc store skip index offset {} lies beyond the {} bytes before the footer", footer.offset, footer_start)));
  }
  auto skip_bytes = TESSERA_TRY(store_file.read_bytes_slice(footer.offset, footer_start));
  SkipIndex skip_index = TESSERA_TRY(SkipIndex::open(skip_bytes));

  StoreReader reader;
  reader.data_ = store_file.slice(0, footer.offset);
  reader.cache_ = std::make_shared<BlockCache>(cache_num_blocks);
  reader.space_usage_ = {footer.offset, footer_start - footer.offset};
  reader.compressor_ = footer.compressor;
  LayerCursor checkpoints = skip_index.checkpoints();
  while (auto c = checkpoints.next()) reader.num_docs_ = c->doc_end;
  reader.skip_index_ = std::make_shared<const SkipIndex>(std::move(skip_index));
  return reader;
}

Result<common::OwnedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  {
    auto blocks = cache_->blocks.lock_or_abort(kCachePoisoned);
    if (auto hit = blocks->get(checkpoint.byte_start)) {
      cache_->hits.fetch_add(1, std::memory_order_relaxed);
      return std::move(*hit);
    }
  }
  cache_->misses.fetch_add(1, std::memory_order_relaxed);

  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > data_.len()) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("doc store block {}..{} lies outside the {} bytes of blocks", checkpoint.byte_start,
                    checkpoint.byte_end, data_.len())));
  }
  auto compressed = TESSERA_TRY(data_.read_bytes_slice(checkpoint.byte_start, checkpoint.byte_end));
  std::vector<std::uint8_t> raw;
  TESSERA_TRY_VOID(decompress_block(compressor_, compressed.as_span(), raw));
  common::OwnedBytes block(std::move(raw));

  auto blocks = cache_->blocks.lock_or_abort(kCachePoisoned);
  blocks->put(checkpoint.byte_start, block);
  return block;
}

Result<common::OwnedBytes> StoreReader::get_document_bytes(std::uint32_t doc) const {
  const std::optional<Checkpoint> checkpoint = skip_index_->seek(doc);
  if (!checkpoint) return std::unexpected(TesseraError::invalid_argument(fmt::format("Failed to lookup Doc #{}.", doc)));
  if (doc < checkpoint->doc_start) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("doc store checkpoint {}..{} found for Doc #{}", checkpoint->doc_start, checkpoint->doc_end, doc)));
  }
  const common::OwnedBytes block = TESSERA_TRY(read_block(*checkpoint));
  std::size_t pos = 0;
  for (std::uint32_t d = checkpoint->doc_start; d < doc; ++d) pos = TESSERA_TRY(next_record(block, pos)).second;
  const auto [start, end] = TESSERA_TRY(next_record(block, pos));
  return block.slice(start, end);
}

Result<schema::Document> StoreReader::get(std::uint32_t doc) const {
  const common::OwnedBytes record = TESSERA_TRY(get_document_bytes(doc));
  std::span<const std::uint8_t> cursor = record.as_span();
  return TESSERA_TRY(schema::Document::deserialize(cursor));
}

DocStoreIter StoreReader::iter_raw(const common::AliveBitSet* alive) const { return DocStoreIter(*this, alive); }

DocStoreIter::DocStoreIter(const StoreReader& reader, const common::AliveBitSet* alive)
    : reader_(&reader), alive_(alive), checkpoints_(reader.block_checkpoints()), last_doc_(reader.num_docs()) {}

void DocStoreIter::load_block() {
  block_loaded_ = true;
  auto block = reader_->read_block(*current_);
  if (block) {
    block_ = std::move(*block);
    block_error_.reset();
  } else {
    block_ = {};
    block_error_ = block.error().io_error() ? block.error().io_error()->kind() : IoErrorKind::InvalidData;
  }
}

std::optional<Result<common::OwnedBytes>> DocStoreIter::next() {
  while (doc_ < last_doc_) {
    const std::uint32_t d = doc_++;
    while (!current_ || d >= current_->doc_end) {
      current_ = checkpoints_.next();
      block_loaded_ = false;
      block_error_.reset();
      pos_ = 0;
      skipped_ = 0;
      if (!current_) {
        doc_ = last_doc_;
        return Result<common::OwnedBytes>(std::unexpected(TesseraError::data_corruption(
            "the current checkpoint in the doc store iterator is none, this should never happen")));
      }
    }
    if (alive_ && !alive_->is_alive(d)) {
      ++skipped_;
      continue;
    }
    if (!block_loaded_) load_block();
    if (block_error_) {
      return Result<common::OwnedBytes>(
          std::unexpected(IoError(*block_error_, "error when reading block in doc store")));
    }
    std::size_t pos = pos_;
    for (; skipped_ > 0; --skipped_) {
      auto record = next_record(block_, pos);
      if (!record) {
        block_error_ = IoErrorKind::InvalidData;
        return Result<common::OwnedBytes>(std::unexpected(std::move(record).error()));
      }
      pos = record->second;
    }
    auto record = next_record(block_, pos);
    if (!record) {
      block_error_ = IoErrorKind::InvalidData;
      return Result<common::OwnedBytes>(std::unexpected(std::move(record).error()));
    }
    pos_ = record->second;
    return Result<common::OwnedBytes>(block_.slice(record->first, record->second));
  }
  return std::nullopt;
}

}  // namespace tessera::store
