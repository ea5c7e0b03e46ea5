// Reads the document store of one segment (file layout in store_writer.h).
//
// A document is found through the skip index (through a table of layer 0's
// checkpoints, block_table.h, made once when the store opens), its block is
// decompressed (or taken from a cache of recently used blocks, block_cache.h)
// and its record is cut out of the block as a view, without copying; a cached
// block knows where each of its records starts. The reader is shared by search threads: copies
// share the block cache, its counters and the skip index. A cache hit takes no
// lock; nothing is locked while reading or decompressing; two threads missing
// the same block both decompress it and the later insertion wins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tessera/common/alive_bitset.h"
#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/directory/file_slice.h"
#include "tessera/schema/document.h"
#include "tessera/store/block_cache.h"
#include "tessera/store/block_table.h"
#include "tessera/store/checkpoint.h"
#include "tessera/store/compressors.h"
#include "tessera/store/skip_index.h"

namespace tessera::store {

struct StoreSpaceUsage {
  std::uint64_t data_bytes = 0;        // the compressed blocks
  std::uint64_t skip_index_bytes = 0;  // the skip index
  std::uint64_t total() const { return data_bytes + skip_index_bytes; }
};

class DocStoreIter;

class StoreReader {
 public:
  // Decompressed blocks kept by default.
  static constexpr std::size_t kCacheNumBlocks = 100;

  // Opens the body of a ".store" file (engine footer already removed), with a
  // cache of `cache_num_blocks` blocks fenced as `fences` says.
  static Result<StoreReader> open(directory::FileSlice store_file, std::size_t cache_num_blocks = kCacheNumBlocks,
                                  LookupFences fences = LookupFences::kSplitWhereAvailable);

  // The raw (decompressed) bytes of the block of a layer-0 checkpoint.
  Result<common::OwnedBytes> read_block(const Checkpoint& checkpoint) const;
  // The stored record of a document, as a view into its cached block. A
  // document without a block is InvalidArgument "Failed to lookup Doc #N.".
  Result<common::OwnedBytes> get_document_bytes(std::uint32_t doc) const {
    // A cache hit in a store whose layer 0 is sorted, in line; everything
    // else through find_document_bytes.
    if (blocks_->table) [[likely]] {
      const Checkpoint* checkpoint = blocks_->table->find(doc);
      common::OwnedBytes bytes;
      if (checkpoint && doc >= checkpoint->doc_start &&
          cache_->get_record(checkpoint->byte_start, doc - checkpoint->doc_start, bytes)) [[likely]] {
        return bytes;
      }
    }
    return find_document_bytes(doc);
  }
  // The stored values of a document, in stored order.
  Result<schema::Document> get(std::uint32_t doc) const;

  // The records of the live documents (all documents without a bitset), in
  // increasing document id. Each block is read at most once, and only when a
  // live document of it is asked for.
  DocStoreIter iter_raw(const common::AliveBitSet* alive = nullptr) const;

  // The checkpoints of layer 0, one per block, in order.
  LayerCursor block_checkpoints() const { return blocks_->skip_index.checkpoints(); }
  // Doc end of the last block: the number of documents in the store.
  std::uint32_t num_docs() const { return num_docs_; }

  Compressor compressor() const { return compressor_; }
  StoreSpaceUsage space_usage() const { return space_usage_; }
  CacheStats cache_stats() const { return cache_->stats(); }
  // The compressed blocks (the file body before the skip index).
  const directory::FileSlice& block_data() const { return data_; }

 private:
  friend class DocStoreIter;

  // The skip index, and a table of layer 0 when bisecting layer 0 finds what
  // seeking the layers finds (SkipIndex::sorted_blocks).
  struct Blocks {
    SkipIndex skip_index;
    std::optional<BlockTable> table;
  };

  StoreReader() = default;

  // get_document_bytes() through the document's block: found, taken from the
  // cache or read, and its record cut out.
  Result<common::OwnedBytes> find_document_bytes(std::uint32_t doc) const;
  // The cached form of a block that answers record `record` (CachedBlock::
  // answers; kWholeBlock: the whole block): from the cache, or read,
  // decompressed (as far as the record needs) and inserted.
  Result<std::shared_ptr<const CachedBlock>> cached_block(const Checkpoint& checkpoint,
                                                          std::size_t record = CachedBlock::kWholeBlock) const;
  // The block of `checkpoint` read and decompressed as cached_block() needs it.
  Result<CachedBlock> decode_block(const Checkpoint& checkpoint, std::size_t record) const;

  directory::FileSlice data_ = directory::FileSlice::empty();
  std::shared_ptr<BlockCache> cache_;
  std::shared_ptr<const Blocks> blocks_;
  StoreSpaceUsage space_usage_;
  Compressor compressor_ = Compressor::None;
  std::uint32_t num_docs_ = 0;
};

// Walks the records of a store's live documents (StoreReader::iter_raw).
class DocStoreIter {
 public:
  // The next live document's record or an error; nothing at the end. A block
  // that cannot be read yields, for each of its live documents, an I/O error of
  // the block error's kind: "error when reading block in doc store".
  std::optional<Result<common::OwnedBytes>> next();

 private:
  friend class StoreReader;
  DocStoreIter(const StoreReader& reader, const common::AliveBitSet* alive);

  void load_block();

  const StoreReader* reader_;
  const common::AliveBitSet* alive_;
  LayerCursor checkpoints_;
  std::optional<Checkpoint> current_;
  std::uint32_t doc_ = 0;
  std::uint32_t last_doc_ = 0;
  // The open block: not loaded yet, loaded, or failed with an error kind.
  bool block_loaded_ = false;
  std::optional<IoErrorKind> block_error_;
  std::shared_ptr<const CachedBlock> block_;
};

}  // namespace tessera::store
