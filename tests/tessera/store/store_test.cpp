#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessera/common/alive_bitset.h"
#include "tessera/common/endian.h"
#include "tessera/common/vint.h"
#include "tessera/common/write.h"
#include "tessera/directory/file_slice.h"
#include "tessera/schema/document.h"
#include "tessera/store/compressors.h"
#include "tessera/store/store_reader.h"
#include "tessera/store/store_writer.h"
#include "tests/support/set_up.h"

namespace tessera::store {
namespace {

using Bytes = std::vector<std::uint8_t>;
using directory::FileSlice;

// Serves bytes from memory and counts the reads that reach it.
class CountingHandle final : public directory::FileHandle {
 public:
  explicit CountingHandle(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t len() const override { return bytes_.len(); }
  void debug_to(std::string& out) const override { out += "CountingHandle"; }
  IoResult<common::OwnedBytes> read_bytes(std::uint64_t from, std::uint64_t to) const override {
    reads.fetch_add(1);
    return bytes_.slice(from, to);
  }
  mutable std::atomic<int> reads{0};

 private:
  common::OwnedBytes bytes_;
};

// A store writer over memory; the bytes are readable after close.
struct MemoryStore {
  explicit MemoryStore(Compressor compressor) {
    auto sink = std::make_unique<common::VecWriter>();
    out = sink.get();
    writer.emplace(std::move(sink), compressor);
  }
  Bytes close() {
    EXPECT_TRUE(std::move(*writer).close());
    EXPECT_TRUE(out->terminated());
    return out->bytes();
  }
  common::VecWriter* out;
  std::optional<StoreWriter> writer;
};

StoreReader open(const Bytes& bytes) {
  auto reader = StoreReader::open(FileSlice(Bytes(bytes)));
  ::tessera::testing::require_set_up(reader);
  return std::move(*reader);
}

std::string message_of(const TesseraError& e) { return e.io_error() ? e.io_error()->message() : e.message(); }

// Documents of the program's kind: a name, a path, a flag, sometimes content.
std::vector<schema::Document> random_documents(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto word = [&] {
    std::string w;
    const int len = 2 + rng() % 12;
    for (int i = 0; i < len; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
    return w;
  };
  std::vector<schema::Document> docs;
  for (std::size_t i = 0; i < n; ++i) {
    schema::Document doc;
    const std::string name = word() + "." + word().substr(0, 3);
    doc.add_text(schema::Field(0), name);
    const std::string path = "C:/" + word() + "/" + word() + "/" + name;
    doc.add_bytes(schema::Field(1), std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
    doc.add_u64(schema::Field(2), rng() % 2);
    if (rng() % 4 == 0) {
      std::string content;
      const int words = rng() % 200;
      for (int w = 0; w < words; ++w) content += word() + " ";
      doc.add_text(schema::Field(4), content);
    }
    docs.push_back(std::move(doc));
  }
  return docs;
}

Bytes serialized(const schema::Document& doc) {
  Bytes out;
  EXPECT_TRUE(doc.serialize(out));
  return out;
}

std::vector<Checkpoint> checkpoints_of(const StoreReader& reader) {
  std::vector<Checkpoint> out;
  auto cursor = reader.block_checkpoints();
  while (auto c = cursor.next()) out.push_back(*c);
  return out;
}

TEST(StoreWriter, EmptyStoreIsSkipIndexAndFooter) {
  MemoryStore store(Compressor::Lz4);
  const Bytes bytes = store.close();
  Bytes expected{0x80};
  expected.insert(expected.end(), 8, 0);  // skip index offset 0
  expected.push_back(1);                  // lz4
  expected.insert(expected.end(), 15, 0);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes.size(), 25u);

  const StoreReader reader = open(bytes);
  EXPECT_TRUE(checkpoints_of(reader).empty());
  auto it = reader.iter_raw();
  EXPECT_FALSE(it.next());
  EXPECT_EQ(reader.num_docs(), 0u);
  EXPECT_EQ(message_of(reader.get_document_bytes(0).error()), "An invalid argument was passed: 'Failed to lookup Doc #0.'");
}

TEST(StoreWriter, BlockClosesOnlyPastSixteenKiB) {
  // A record of 16382 bytes takes 16384 with its two-byte length: not flushed.
  MemoryStore store(Compressor::None);
  ASSERT_TRUE(store.writer->store_bytes(Bytes(16382, 'x')));
  EXPECT_TRUE(store.out->bytes().empty());
  // The empty record adds one byte (VInt 0): 16385, flushed.
  ASSERT_TRUE(store.writer->store_bytes({}));
  EXPECT_EQ(store.out->bytes().size(), 16385u);
  // A single record larger than a block makes a block of its own.
  ASSERT_TRUE(store.writer->store_bytes(Bytes(20000, 'y')));
  EXPECT_EQ(store.out->bytes().size(), 16385u + 3 + 20000);
  ASSERT_TRUE(store.writer->store_bytes(Bytes{1, 2, 3}));
  const Bytes bytes = store.close();

  const StoreReader reader = open(bytes);
  const auto cps = checkpoints_of(reader);
  ASSERT_EQ(cps.size(), 3u);
  EXPECT_EQ(cps[0], (Checkpoint{0, 2, 0, 16385}));
  EXPECT_EQ(cps[1], (Checkpoint{2, 3, 16385, 16385 + 20003}));
  EXPECT_EQ(cps[2], (Checkpoint{3, 4, 16385 + 20003, 16385 + 20003 + 4}));
  EXPECT_EQ(reader.get_document_bytes(1)->len(), 0u);  // the empty record is still a document
  EXPECT_EQ(reader.get_document_bytes(3)->as_span().size(), 3u);
  EXPECT_EQ(reader.space_usage().data_bytes, 16385u + 20003 + 4);
}

TEST(StoreWriter, StoresDocumentsThroughTheirBinaryForm) {
  MemoryStore store(Compressor::None);
  schema::Document doc;
  doc.add_text(schema::Field(3), "hello");
  doc.add_u64(schema::Field(1), 7);
  ASSERT_TRUE(store.writer->store(doc));
  ASSERT_TRUE(store.writer->store(schema::Document()));
  EXPECT_EQ(store.writer->num_docs(), 2u);
  EXPECT_GT(store.writer->mem_usage(), 0u);
  const StoreReader reader = open(store.close());
  EXPECT_EQ(reader.get(0).value(), doc);
  EXPECT_EQ(reader.get(1).value(), schema::Document());
  const auto empty = reader.get_document_bytes(1).value();
  EXPECT_EQ(Bytes(empty.begin(), empty.end()), Bytes{0x80});  // a count of 0 values
}

class StoreInPlace : public ::testing::TestWithParam<Compressor> {};

// Records written in place make the same file as the same records appended by
// store_bytes: sizes around a block's, empty and far larger than a block,
// mixed with appended records.
TEST_P(StoreInPlace, MakesTheFileThatStoreBytesMakes) {
  const std::size_t sizes[] = {0,     1,     16381, 16382, 16383, 16384, 16385, 5, 0,
                               40000, 16382, 0,     127,   128,   3,     1 << 20, 16000, 2000};
  std::vector<Bytes> records;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    Bytes record(sizes[i]);
    for (std::size_t j = 0; j < record.size(); ++j) record[j] = static_cast<std::uint8_t>((i * 31 + j * (j % 7)) % 251);
    records.push_back(std::move(record));
  }
  MemoryStore appended(GetParam());
  for (const Bytes& r : records) ASSERT_TRUE(appended.writer->store_bytes(r));
  MemoryStore in_place(GetParam());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Bytes& r = records[i];
    if (i % 3 == 2) {
      ASSERT_TRUE(in_place.writer->store_bytes(r));
      continue;
    }
    ASSERT_TRUE(in_place.writer->store_in_place(r.size(), [&](Bytes& block) -> IoResult<void> {
      // Written in two pieces, as a record of two field values is.
      block.insert(block.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2));
      block.insert(block.end(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
      return {};
    }));
  }
  EXPECT_EQ(in_place.writer->num_docs(), records.size());
  const Bytes bytes = in_place.close();
  ASSERT_EQ(bytes, appended.close());
  const StoreReader reader = open(bytes);
  ASSERT_GT(checkpoints_of(reader).size(), 4u);
  for (std::uint32_t d = 0; d < records.size(); ++d) {
    auto got = reader.get_document_bytes(d);
    ASSERT_TRUE(got) << d;
    EXPECT_EQ(Bytes(got->begin(), got->end()), records[d]) << d;
  }
}

// A failing write leaves no trace: not in the block, not in the count.
TEST_P(StoreInPlace, AFailedWriteLeavesTheStoreAsItWas) {
  MemoryStore expected(GetParam());
  MemoryStore store(GetParam());
  for (MemoryStore* s : {&expected, &store}) ASSERT_TRUE(s->writer->store_bytes(Bytes(16000, 'a')));
  const auto failed = store.writer->store_in_place(1000, [](Bytes& block) -> IoResult<void> {
    block.insert(block.end(), 600, 'x');  // past the block size, then the failure
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "text value is not valid UTF-8"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "text value is not valid UTF-8");
  EXPECT_EQ(store.writer->num_docs(), 1u);
  for (MemoryStore* s : {&expected, &store}) ASSERT_TRUE(s->writer->store_bytes(Bytes{1, 2, 3}));
  EXPECT_EQ(store.close(), expected.close());
}

INSTANTIATE_TEST_SUITE_P(Compressors, StoreInPlace, ::testing::Values(Compressor::None, Compressor::Lz4),
                         [](const auto& info) { return std::string(compressor_name(info.param)); });

TEST(StoreInPlaceDeathTest, ARecordOfAnotherLengthThanDeclaredStops) {
  EXPECT_DEATH(
      {
        MemoryStore store(Compressor::None);
        (void)store.writer->store_in_place(4, [](Bytes& block) -> IoResult<void> {
          block.insert(block.end(), 3, 'x');
          return {};
        });
      },
      "a record written in place has the length it declared");
}

class StoreRoundTrip : public ::testing::TestWithParam<Compressor> {};

TEST_P(StoreRoundTrip, TenThousandDocumentsReadBackByteIdentical) {
  const auto docs = random_documents(10000, 42);
  MemoryStore store(GetParam());
  for (const auto& doc : docs) ASSERT_TRUE(store.writer->store(doc));
  const StoreReader reader = open(store.close());
  EXPECT_EQ(reader.compressor(), GetParam());
  EXPECT_EQ(reader.num_docs(), 10000u);

  const auto cps = checkpoints_of(reader);
  ASSERT_GT(cps.size(), 9u);  // enough blocks for two skip layers
  for (std::size_t b = 0; b + 1 < cps.size(); ++b) {
    for (std::uint32_t d : {cps[b].doc_start, cps[b].doc_end - 1, cps[b + 1].doc_start}) {
      auto bytes = reader.get_document_bytes(d);
      ASSERT_TRUE(bytes) << d;
      ASSERT_EQ(Bytes(bytes->begin(), bytes->end()), serialized(docs[d])) << d;
    }
  }
  EXPECT_EQ(reader.get(9999).value(), docs[9999]);
  auto missing = reader.get(10000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_EQ(*missing.error().text(), "Failed to lookup Doc #10000.");

  // Every document in order through iter_raw.
  auto it = reader.iter_raw();
  std::size_t n = 0;
  while (auto record = it.next()) {
    ASSERT_TRUE(*record);
    ASSERT_EQ(Bytes((*record)->begin(), (*record)->end()), serialized(docs[n])) << n;
    ++n;
  }
  EXPECT_EQ(n, docs.size());
}

INSTANTIATE_TEST_SUITE_P(Compressors, StoreRoundTrip, ::testing::Values(Compressor::None, Compressor::Lz4),
                         [](const auto& info) { return std::string(compressor_name(info.param)); });

TEST(StoreReader, IterRawSkipsDeletedDocuments) {
  const auto docs = random_documents(3000, 5);
  MemoryStore store(Compressor::Lz4);
  for (const auto& doc : docs) ASSERT_TRUE(store.writer->store(doc));
  const StoreReader reader = open(store.close());
  const auto cps = checkpoints_of(reader);
  ASSERT_GE(cps.size(), 4u);

  std::vector<std::uint32_t> deleted;
  // Every document of block 1 ...
  for (std::uint32_t d = cps[1].doc_start; d < cps[1].doc_end; ++d) deleted.push_back(d);
  // ... and the first three of block 2, so its fourth is found by stepping over three records.
  for (std::uint32_t d = cps[2].doc_start; d < cps[2].doc_start + 3; ++d) deleted.push_back(d);
  deleted.push_back(2999);
  const auto alive = common::AliveBitSet::for_test_from_deleted_docs(deleted, 3000);

  auto it = reader.iter_raw(&alive);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t d = 0; d < 3000; ++d)
    if (alive.is_alive(d)) expected.push_back(d);
  for (std::uint32_t d : expected) {
    auto record = it.next();
    ASSERT_TRUE(record && *record) << d;
    ASSERT_EQ(Bytes((*record)->begin(), (*record)->end()), serialized(docs[d])) << d;
  }
  EXPECT_FALSE(it.next());
  // The wholly deleted block is never decompressed.
  EXPECT_EQ(reader.cache_stats().cache_misses, cps.size() - 1);
}

TEST(StoreReader, CacheHitDoesNoIo) {
  const auto docs = random_documents(500, 9);
  MemoryStore store(Compressor::Lz4);
  for (const auto& doc : docs) ASSERT_TRUE(store.writer->store(doc));
  auto handle = std::make_shared<CountingHandle>(store.close());
  auto reader = StoreReader::open(FileSlice(handle));
  ASSERT_TRUE(reader);

  // The last record of the first block: the whole block is decompressed.
  const auto cps = checkpoints_of(*reader);
  ASSERT_GT(cps[0].doc_end, 6u);
  ASSERT_TRUE(reader->get_document_bytes(cps[0].doc_end - 1));
  const int reads = handle->reads.load();
  EXPECT_EQ(reader->cache_stats().cache_misses, 1u);
  EXPECT_EQ(reader->cache_stats().cache_hits, 0u);

  ASSERT_TRUE(reader->get_document_bytes(4));
  EXPECT_EQ(handle->reads.load(), reads);
  EXPECT_EQ(reader->cache_stats().cache_hits, 1u);
  EXPECT_EQ(reader->cache_stats().cache_misses, 1u);

  // Copies share the cache and its counters.
  const StoreReader copy = *reader;
  ASSERT_TRUE(copy.get_document_bytes(5));
  EXPECT_EQ(reader->cache_stats().cache_hits, 2u);
}

// An LZ4 store of 3000 records of 16 bytes, about a thousand to a block.
Bytes small_records_store(std::vector<Bytes>& records) {
  MemoryStore store(Compressor::Lz4);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    Bytes record(16, static_cast<std::uint8_t>('a' + i % 26));
    common::store_u32_le(record.data(), i);
    EXPECT_TRUE(store.writer->store_bytes(record));
    records.push_back(std::move(record));
  }
  return store.close();
}

// A record read alone decompresses the front of its block up to a little past
// it: records within that front are hits, a record beyond it reads the whole
// block once, and the whole block then answers every read.
TEST(StoreReader, ARecordDecompressesTheFrontOfItsBlock) {
  std::vector<Bytes> records;
  const Bytes bytes = small_records_store(records);
  const StoreReader probe = open(bytes);
  const auto cps = checkpoints_of(probe);
  ASSERT_GE(cps.size(), 2u);
  ASSERT_GE(cps[0].doc_end, 100u);
  const std::uint32_t last = cps[0].doc_end - 1;
  struct Read {
    std::uint32_t doc;  // kWholeBlock: read_block of the first block
    std::size_t misses;  // after the read
  };
  constexpr std::uint32_t kWhole = 0xFFFFFFFF;
  struct Case {
    const char* name;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {"the front holds the next records", {{0, 1}, {1, 1}, {5, 1}, {last, 2}, {0, 2}, {last / 2, 2}, {kWhole, 2}}},
      {"a whole block is read whole", {{kWhole, 1}, {0, 1}, {last, 1}}},
      {"a front does not answer for the whole block", {{0, 1}, {kWhole, 2}, {last, 2}}},
      {"a record near the end reads the whole block", {{last - 1, 1}, {0, 1}, {last, 1}}},
      {"blocks are apart", {{0, 1}, {cps[0].doc_end, 2}, {1, 2}}},
  };
  for (const auto& c : cases) {
    const StoreReader reader = open(bytes);
    for (const Read& read : c.reads) {
      if (read.doc == kWhole) {
        auto block = reader.read_block(cps[0]);
        ASSERT_TRUE(block) << c.name;
        EXPECT_EQ(block->len(), cps[0].doc_end * 17u) << c.name;
      } else {
        auto record = reader.get_document_bytes(read.doc);
        ASSERT_TRUE(record) << c.name << " doc " << read.doc;
        EXPECT_EQ(Bytes(record->begin(), record->end()), records[read.doc]) << c.name << " doc " << read.doc;
      }
      EXPECT_EQ(reader.cache_stats().cache_misses, read.misses) << c.name << " doc " << read.doc;
    }
  }
}

// The cache counts a front by its length and a whole block as one block: in
// the room of one block, the fronts of several blocks stay together, and a
// whole block takes the room of all of them.
TEST(StoreReader, FrontsTakeTheRoomOfTheirBytes) {
  std::vector<Bytes> records;
  const Bytes bytes = small_records_store(records);
  const auto cps = checkpoints_of(open(bytes));
  ASSERT_GE(cps.size(), 3u);
  struct Read {
    int block;
    bool whole;  // read_block, else the block's first record
    std::size_t misses;  // after the read
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {"fronts of three blocks share one block's room",
       {{0, false, 1}, {1, false, 2}, {2, false, 3}, {0, false, 3}, {1, false, 3}, {2, false, 3}}},
      {"a whole block takes the room of every front",
       {{0, false, 1}, {1, false, 2}, {2, true, 3}, {2, false, 3}, {0, false, 4}, {1, false, 5}, {0, false, 5}}},
      {"whole blocks take a block's room each", {{0, true, 1}, {1, true, 2}, {0, true, 3}}},
  };
  for (const auto& c : cases) {
    auto reader = StoreReader::open(FileSlice(Bytes(bytes)), 1);
    ASSERT_TRUE(reader);
    for (const Read& read : c.reads) {
      const Checkpoint& cp = cps[static_cast<std::size_t>(read.block)];
      if (read.whole) {
        auto block = reader->read_block(cp);
        ASSERT_TRUE(block) << c.name;
        EXPECT_EQ(block->len(), (cp.doc_end - cp.doc_start) * 17u) << c.name;
      } else {
        auto record = reader->get_document_bytes(cp.doc_start);
        ASSERT_TRUE(record) << c.name << " block " << read.block;
        EXPECT_EQ(Bytes(record->begin(), record->end()), records[cp.doc_start]) << c.name;
      }
      EXPECT_EQ(reader->cache_stats().cache_misses, read.misses) << c.name << " block " << read.block;
    }
  }
}

// A length prefix longer than the block's data: the records of a front within
// the data are still read, a record past it is the error of the whole block,
// which never enters the cache.
TEST(StoreReader, ABlockThatDecodesShortFailsPastItsData) {
  std::vector<Bytes> records;
  Bytes bytes = small_records_store(records);
  const auto cps = checkpoints_of(open(bytes));
  const std::uint32_t stated = common::load_u32_le(bytes.data() + cps[0].byte_start);
  common::store_u32_le(bytes.data() + cps[0].byte_start, stated + 64);
  const StoreReader reader = open(bytes);
  auto record = reader.get_document_bytes(3);
  ASSERT_TRUE(record);
  EXPECT_EQ(Bytes(record->begin(), record->end()), records[3]);
  for (int round = 0; round < 2; ++round) {
    auto late = reader.get_document_bytes(cps[0].doc_end - 1);
    ASSERT_FALSE(late);
    EXPECT_EQ(message_of(late.error()), "doc store block not completely decompressed, data corruption");
    EXPECT_FALSE(reader.read_block(cps[0]));
  }
  EXPECT_EQ(reader.cache_stats().cache_misses, 5u);
}

TEST(StoreReader, CacheKeepsTheBlocksUsedLatest) {
  const auto docs = random_documents(2000, 3);
  MemoryStore store(Compressor::None);
  for (const auto& doc : docs) ASSERT_TRUE(store.writer->store(doc));
  const Bytes bytes = store.close();
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<int> reads;  // blocks, in order
    std::size_t misses;
  };
  const Case cases[] = {
      // 2 evicts block 1, not block 0 which was used since its insertion.
      {"a used block survives", 2, {0, 1, 0, 2, 0}, 3},
      {"then the unused one is gone", 2, {0, 1, 0, 2, 1}, 4},
      {"a working set that fits is read once", 3, {0, 1, 2, 0, 1, 2, 2, 1, 0}, 3},
      {"every block used: the oldest goes first", 3, {0, 1, 2, 0, 1, 2, 3, 1, 2, 3, 0}, 5},
      {"capacity 0 keeps one block", 0, {0, 0, 1, 1, 0}, 3},
  };
  for (const auto& c : cases) {
    auto reader = StoreReader::open(FileSlice(Bytes(bytes)), c.capacity);
    ASSERT_TRUE(reader);
    const auto cps = checkpoints_of(*reader);
    ASSERT_GE(cps.size(), 4u);
    for (int b : c.reads) ASSERT_TRUE(reader->read_block(cps[b])) << c.name;
    EXPECT_EQ(reader->cache_stats().cache_misses, c.misses) << c.name;
    EXPECT_EQ(reader->cache_stats().cache_hits, c.reads.size() - c.misses) << c.name;
  }
}

// The lookups of a cache whose fences are split, and of one fenced fully as
// on a system without the split fence's rare half.
constexpr std::array kFenceKinds = {std::pair{LookupFences::kSplitWhereAvailable, "split fences"},
                                    std::pair{LookupFences::kFull, "full fences"}};

TEST(StoreReader, ViewsOutliveTheEvictionOfTheirBlocks) {
  const auto docs = random_documents(3000, 8);
  MemoryStore store(Compressor::Lz4);
  for (const auto& doc : docs) ASSERT_TRUE(store.writer->store(doc));
  const Bytes bytes = store.close();
  for (const auto& [fences, name] : kFenceKinds) {
    auto reader = StoreReader::open(FileSlice(Bytes(bytes)), 1, fences);
    ASSERT_TRUE(reader);
    const auto cps = checkpoints_of(*reader);
    ASSERT_GE(cps.size(), 20u);
    // A view from a miss (of the last record: the whole block is read) and
    // one from a hit on block 0, then enough other blocks through the
    // one-block cache that block 0 leaves it and is freed.
    const std::uint32_t last = cps[0].doc_end - 1;
    const common::OwnedBytes missed = reader->get_document_bytes(last).value();
    const common::OwnedBytes hit = reader->get_document_bytes(0).value();
    for (std::size_t b = 1; b < cps.size(); ++b) ASSERT_TRUE(reader->get_document_bytes(cps[b].doc_start));
    EXPECT_EQ(Bytes(missed.begin(), missed.end()), serialized(docs[last])) << name;
    EXPECT_EQ(Bytes(hit.begin(), hit.end()), serialized(docs[0])) << name;
    EXPECT_EQ(reader->cache_stats().cache_hits, 1u) << name;
    EXPECT_EQ(reader->cache_stats().cache_misses, cps.size()) << name;
  }
}

// Every record of a store read without the reader's cache: each block's bytes
// taken from the file, decompressed and its records stepped through.
struct UncachedStore {
  explicit UncachedStore(const StoreReader& reader) {
    auto cursor = reader.block_checkpoints();
    while (auto c = cursor.next()) {
      checkpoints.push_back(*c);
      auto compressed = reader.block_data().read_bytes_slice(c->byte_start, c->byte_end);
      ::tessera::testing::require_set_up(compressed);
      Bytes raw;
      EXPECT_TRUE(decompress_block(reader.compressor(), compressed->as_span(), raw));
      std::span<const std::uint8_t> in(raw);
      for (std::uint32_t d = c->doc_start; d < c->doc_end; ++d) {
        const auto len = common::vint_read(in);
        EXPECT_TRUE(len && *len <= in.size());
        records.emplace_back(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(*len));
        in = in.subspan(*len);
      }
      blocks.push_back(std::move(raw));
    }
  }
  std::vector<Checkpoint> checkpoints;
  std::vector<Bytes> blocks;
  std::vector<Bytes> records;
};

// Eight threads read records and blocks through one reader whose cache is far
// smaller than the store (evicting all the time) or larger, keeping some of
// the views they got while their blocks leave the cache; everything must match
// the uncached reads, and every lookup is counted once, as a hit or a miss.
// A second round runs more threads than the cache has counter stripes, each
// ending after a few lookups so that their slots are taken again. All of it
// runs with split fences and with full ones.
TEST(StoreReader, CachedReadsMatchUncachedUnderEightThreads) {
  const auto docs = random_documents(4000, 21);
  MemoryStore store(Compressor::Lz4);
  for (const auto& doc : docs) ASSERT_TRUE(store.writer->store(doc));
  const Bytes bytes = store.close();
  const int rounds = std::getenv("TESSERA_STRESS") ? 20000 : 600;

  for (const auto& [fences, name] : kFenceKinds) {
    for (std::size_t capacity : {std::size_t{3}, std::size_t{300}}) {
      SCOPED_TRACE(name);
      auto reader = StoreReader::open(FileSlice(Bytes(bytes)), capacity, fences);
      ASSERT_TRUE(reader);
      const UncachedStore uncached(*reader);
      ASSERT_EQ(uncached.records.size(), docs.size());
      for (std::uint32_t d = 0; d < docs.size(); d += 97) ASSERT_EQ(uncached.records[d], serialized(docs[d]));

      std::atomic<int> mismatches{0};
      std::atomic<std::size_t> lookups{0};
      auto run = [&](int threads, int ops) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
          pool.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1) * 7919u + static_cast<unsigned>(capacity));
            std::vector<std::pair<std::uint32_t, common::OwnedBytes>> held;
            std::size_t mine = 0;
            for (int i = 0; i < ops; ++i) {
              const unsigned pick = rng() % 10;
              if (pick < 7) {
                const auto d = static_cast<std::uint32_t>(rng() % (docs.size() + 1));
                auto record = reader->get_document_bytes(d);
                if (d == docs.size()) {
                  if (record || *record.error().text() != "Failed to lookup Doc #4000.") mismatches.fetch_add(1);
                  continue;
                }
                ++mine;
                if (!record || Bytes(record->begin(), record->end()) != uncached.records[d]) {
                  mismatches.fetch_add(1);
                } else if (pick == 0) {
                  if (held.size() < 16) {
                    held.emplace_back(d, *record);
                  } else {
                    held[rng() % held.size()] = {d, *record};
                  }
                }
              } else {
                const std::size_t b = rng() % uncached.checkpoints.size();
                auto block = reader->read_block(uncached.checkpoints[b]);
                ++mine;
                if (!block || Bytes(block->begin(), block->end()) != uncached.blocks[b]) mismatches.fetch_add(1);
              }
            }
            for (const auto& [d, record] : held) {
              if (Bytes(record.begin(), record.end()) != uncached.records[d]) mismatches.fetch_add(1);
            }
            lookups.fetch_add(mine);
          });
        }
        for (auto& th : pool) th.join();
      };
      run(8, rounds);
      run(24, 40);
      EXPECT_EQ(mismatches.load(), 0) << capacity;
      const CacheStats stats = reader->cache_stats();
      EXPECT_EQ(stats.cache_hits + stats.cache_misses, lookups.load()) << capacity;
      EXPECT_GT(stats.cache_hits, 0u) << capacity;
    }
  }
}

TEST(StoreWriter, StackShiftsCheckpointsAndContinues) {
  // The other store: 10 documents of 29 record bytes (30 with the length) in
  // blocks of 5 documents, 150 bytes each.
  MemoryStore other_store(Compressor::None);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(other_store.writer->store_bytes(Bytes(29, static_cast<std::uint8_t>(i))));
    if (i == 4) {
      // Force a block boundary after 5 documents with a stack of an empty store.
      MemoryStore empty(Compressor::None);
      const StoreReader empty_reader = open(empty.close());
      ASSERT_TRUE(other_store.writer->stack(empty_reader));
    }
  }
  const StoreReader other = open(other_store.close());
  ASSERT_EQ(checkpoints_of(other).front(), (Checkpoint{0, 5, 0, 150}));

  // The writer: 4 documents, 120 bytes in one block flushed by the stack.
  MemoryStore store(Compressor::None);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.writer->store_bytes(Bytes(29, 0xEE)));
  ASSERT_TRUE(store.writer->stack(other));
  EXPECT_EQ(store.writer->num_docs(), 14u);
  ASSERT_TRUE(store.writer->store_bytes(Bytes{9, 9}));
  const StoreReader reader = open(store.close());

  const auto cps = checkpoints_of(reader);
  ASSERT_EQ(cps.size(), 4u);
  EXPECT_EQ(cps[0], (Checkpoint{0, 4, 0, 120}));
  EXPECT_EQ(cps[1], (Checkpoint{4, 9, 120, 270}));
  EXPECT_EQ(cps[2], (Checkpoint{9, 14, 270, 420}));
  EXPECT_EQ(cps[3].doc_start, 14u);
  for (std::uint32_t d = 4; d < 14; ++d) {
    auto bytes = reader.get_document_bytes(d);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(Bytes(bytes->begin(), bytes->end()), Bytes(29, static_cast<std::uint8_t>(d - 4)));
  }
  EXPECT_EQ(reader.get_document_bytes(14)->len(), 2u);
}

TEST(StoreWriter, StackRefusesAnotherCompressor) {
  MemoryStore lz4(Compressor::Lz4);
  ASSERT_TRUE(lz4.writer->store_bytes(Bytes{1}));
  const StoreReader other = open(lz4.close());
  MemoryStore store(Compressor::None);
  auto r = store.writer->stack(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::InvalidArgument);
}

TEST(StoreWriter, BrotliIsRefusedAtTheFirstBlock) {
  MemoryStore store(Compressor::Brotli);
  ASSERT_TRUE(store.writer->store_bytes(Bytes(100, 1)));  // no block yet
  auto r = store.writer->store_bytes(Bytes(17000, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "brotli-compression-compression feature flag not activated");
}

// A store body with the given compressor id and blocks, built by hand.
Bytes hand_made_store(std::uint8_t compressor_id, const Bytes& block, std::uint32_t docs) {
  Bytes out = block;
  SkipIndexBuilder builder;
  builder.insert({0, docs, 0, block.size()});
  builder.write(out);
  Bytes footer;
  common::append_le<std::uint64_t>(footer, block.size());
  footer.push_back(compressor_id);
  footer.insert(footer.end(), 15, 0);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

TEST(StoreReader, OpenRefusesDamagedFiles) {
  for (std::size_t n : {0u, 1u, 23u}) {
    auto r = StoreReader::open(FileSlice(Bytes(n, 0)));
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().io_error());
    EXPECT_EQ(r.error().io_error()->kind(), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(r.error().io_error()->message(),
              "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" + std::to_string(n) + ").");
  }

  auto bad_id = StoreReader::open(FileSlice(hand_made_store(7, Bytes{0x81, 0x80}, 1)));
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().kind(), TesseraError::Kind::DataCorruption);
  EXPECT_EQ(bad_id.error().data_corruption()->comment, "unknown compressor id 7");

  Bytes offset_too_far = hand_made_store(0, Bytes{0x81, 0x80}, 1);
  common::store_u64_le(offset_too_far.data() + offset_too_far.size() - 24, 1000);
  auto far = StoreReader::open(FileSlice(offset_too_far));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind(), TesseraError::Kind::DataCorruption);
}

TEST(StoreReader, DamagedBlocksAreErrorsNotCrashes) {
  // A record length running past its block.
  const StoreReader overrun = open(hand_made_store(0, Bytes{0x85, 1, 2}, 1));
  auto r = overrun.get_document_bytes(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::DataCorruption);

  // A VInt cut by the end of the block.
  const StoreReader cut = open(hand_made_store(0, Bytes{0x81, 0x07, 0x01}, 2));
  r = cut.get_document_bytes(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error()), "Reach end of buffer while reading VInt");
  // The block stays cached with the record before the cut: a hit finds that
  // record, and the same error after it.
  r = cut.get_document_bytes(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error()), "Reach end of buffer while reading VInt");
  r = cut.get_document_bytes(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(Bytes(r->begin(), r->end()), Bytes{0x07});
  EXPECT_EQ(cut.cache_stats().cache_hits, 2u);
  EXPECT_EQ(cut.cache_stats().cache_misses, 1u);

  // A brotli store opens, but its blocks cannot be read.
  const StoreReader brotli = open(hand_made_store(2, Bytes{0x81, 0x80}, 1));
  r = brotli.get_document_bytes(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error()), "brotli-compression feature flag not activated");
  auto it = brotli.iter_raw();
  auto item = it.next();
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ(message_of(item->error()), "error when reading block in doc store");
  EXPECT_EQ(item->error().io_error()->kind(), IoErrorKind::Other);
  EXPECT_FALSE(it.next());

  // An LZ4 block whose length prefix claims 4 GiB - 1 bytes.
  Bytes block{0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x41};
  const StoreReader lz4 = open(hand_made_store(1, block, 1));
  r = lz4.get_document_bytes(0);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().data_corruption());
  EXPECT_EQ(r.error().data_corruption()->comment, "doc store block not completely decompressed, data corruption");
  // Nothing broken stays in the cache: the next read tries again.
  EXPECT_FALSE(lz4.get_document_bytes(0));
  EXPECT_EQ(lz4.cache_stats().cache_misses, 2u);
  EXPECT_EQ(lz4.cache_stats().cache_hits, 0u);
}

TEST(StoreReader, RandomDamageNeverCrashes) {
  const auto docs = random_documents(300, 17);
  MemoryStore store(Compressor::Lz4);
  for (const auto& doc : docs) ASSERT_TRUE(store.writer->store(doc));
  const Bytes good = store.close();
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    Bytes bad = good;
    for (int flips = 0; flips < 4; ++flips) bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    if (rng() % 4 == 0) bad.resize(rng() % bad.size());
    auto reader = StoreReader::open(FileSlice(bad));
    if (!reader) continue;
    for (std::uint32_t d = 0; d < 300; d += 7) (void)reader->get(d);
    auto it = reader->iter_raw();
    for (int i = 0; i < 400 && it.next(); ++i) {
    }
  }
}

}  // namespace
}  // namespace tessera::store
