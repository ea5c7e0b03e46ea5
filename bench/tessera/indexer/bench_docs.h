// Documents for the indexer benchmarks: the program's file documents (the
// six-field schema of the index tests) and long text documents.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tessera/common/alive_bitset.h"
#include "tessera/common/bitset.h"
#include "tessera/index/index.h"
#include "tessera/index/segment.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/save_metas.h"
#include "tessera/indexer/segment_writer.h"
#include "tessera/reader/index_reader.h"
#include "tessera/schema/document.h"
#include "tests/support/temp_dir.h"
#include "tests/tessera/index/test_support.h"

namespace tessera::indexer::bench {

inline const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      const int len = 3 + static_cast<int>(rng() % 8);
      for (int c = 0; c < len; ++c) w += static_cast<char>('a' + rng() % 26);
      out.push_back(std::move(w));
    }
    return out;
  }();
  return words;
}

// A file document: a name of two words and an extension, its path, the
// directory flag and the extension. `tokens` gets the tokens it indexes.
inline schema::Document file_document(std::mt19937& rng, std::uint64_t& tokens) {
  static const char* exts[] = {"pdf", "txt", "docx", "png", "cpp", "md"};
  const auto& words = vocabulary();
  const std::string& a = words[rng() % words.size()];
  const std::string& b = words[rng() % words.size()];
  const std::string ext = exts[rng() % 6];
  const std::string name = a + "_" + b + "." + ext;
  const std::string path = "C:/Users/me/" + words[rng() % 64] + "/" + name;
  schema::Document doc;
  doc.add_text(schema::Field(0), name);
  doc.add_bytes(schema::Field(1), std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
  const std::uint8_t is_dir = rng() % 10 == 0;
  doc.add_bytes(schema::Field(2), std::span(&is_dir, 1));
  doc.add_text(schema::Field(3), ext);
  tokens += 3 + 1 + 1 + 1;  // a, b, ext in the name; the path; the flag; ext
  return doc;
}

// A text document of about `bytes` bytes of words in its content field.
inline schema::Document text_document(std::mt19937& rng, std::size_t bytes, std::uint64_t& tokens) {
  const auto& words = vocabulary();
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    text += words[rng() % words.size()];
    text += ' ';
    ++tokens;
  }
  schema::Document doc;
  doc.add_text(schema::Field(4), std::move(text));
  return doc;
}

// A fresh index of the file schema in a temporary folder.
struct BenchIndex {
  tessera::testing::TempDir dir{"tessera-indexer-bench"};
  index::Index index = [this] {
    auto created = index::create_index_in_dir(dir.path(), index::testing::file_index_schema());
    if (!created) std::abort();
    return std::move(*created);
  }();
};

// Writes `docs` into a new segment of `index`; gives the segment and the
// writer's memory use just before finalizing.
inline std::pair<index::Segment, std::size_t> write_bench_segment(const index::Index& index,
                                                                 const std::vector<schema::Document>& docs,
                                                                 std::size_t budget = 64'000'000) {
  auto segment = index::create_segment(index);
  if (!segment) std::abort();
  auto writer = SegmentWriter::for_segment(budget, *segment, index.schema());
  if (!writer) std::abort();
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (!writer->add_document(AddOperation{i, docs[i]})) std::abort();
  }
  const std::size_t mem = writer->mem_usage();
  if (!std::move(*writer).finalize()) std::abort();
  index::Segment written = segment->with_max_doc(static_cast<std::uint32_t>(docs.size()));
  written.meta().untrack_temp_docstore();
  return {std::move(written), mem};
}

// Commits `segments` as the index's meta.json and opens a reader on them that
// reloads only when asked.
inline reader::IndexReader commit_and_open_reader(std::shared_ptr<const index::Index> index,
                                                  std::vector<index::SegmentMeta> segments) {
  index::IndexMeta meta = index::IndexMeta::with_schema(index->schema(), index->settings());
  meta.segments = std::move(segments);
  if (!index::save_metas(meta, index->directory())) std::abort();
  index::IndexReaderSettings settings;
  settings.index = std::move(index);
  settings.reload_mode = index::ReloadPolicy::Manual;
  auto built = reader::index_reader_build(std::move(settings));
  if (!built) std::abort();
  return std::move(*built);
}

// The segment with every `every`-th document deleted (a delete file at opstamp 1).
inline index::Segment delete_every(const index::Segment& segment, std::uint32_t every) {
  common::BitSet alive = common::BitSet::with_max_full(segment.max_doc());
  std::uint32_t deleted = 0;
  for (std::uint32_t d = 0; d < segment.max_doc(); d += every, ++deleted) alive.remove(d);
  index::Segment with_deletes = segment.with_delete_meta(deleted, 1);
  auto file = with_deletes.open_write(index::SegmentComponent::Delete);
  if (!file || !common::write_alive_bitset(alive, **file) || !(*file)->terminate()) std::abort();
  return with_deletes;
}

// The bytes of the segment's files.
inline std::uint64_t segment_bytes(const tessera::testing::TempDir& dir, const index::Segment& segment) {
  std::uint64_t total = 0;
  for (const auto& name : index::segment_list_files(segment.meta())) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(dir.path() / name, ec);
    if (!ec) total += size;
  }
  return total;
}

}  // namespace tessera::indexer::bench
