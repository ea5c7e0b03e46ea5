#include "tessera/postings/postings_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tessera/common/endian.h"
#include "tessera/core/page_pool.h"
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

namespace {

// A term as it is sorted: eight of its bytes, from a depth `at` that all the
// terms it is sorted with share, as a big-endian word (zeros past its end),
// so that the sort reads the key arena once per eight bytes of depth rather
// than in every comparison.
struct SortKey {
  std::uint64_t word;
  Addr record;  // the term's record in the key arena
  std::uint32_t len;
};

// Key bytes [at, at + 8) as a big-endian word, zeros past the end of the key.
std::uint64_t key_word(std::span<const std::uint8_t> key, std::size_t at) {
  if (at >= key.size()) return 0;
  if (key.size() - at >= 8) return common::load_u64_be(key.data() + at);
  std::uint64_t word = 0;
  for (std::size_t i = at; i < key.size(); ++i) word |= std::uint64_t{key[i]} << (56 - 8 * (i - at));
  return word;
}

// a < b for two keys whose first `from` bytes are equal.
bool key_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t from) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n <= from ? 0 : std::memcmp(a.data() + from, b.data() + from, n - from);
  return c != 0 ? c < 0 : a.size() < b.size();
}

// Sorts the terms by their bytes: a most-significant-byte-first radix sort
// over the key bytes cached in the words, which are refilled from the key
// arena each time the sort goes eight bytes deeper. A pass moves a group's
// keys into their buckets in the other of two arrays, reading one and
// writing a stream per bucket; the bytes every key of a group shares are
// skipped at once. Groups too small for a pass are sorted by comparisons of
// the words and, where two words are equal, of the bytes after them.
class TermSorter {
 public:
  // `keys` and `spare` have the same size; the sorted keys end up in `keys`.
  TermSorter(const TermHashMap& map, std::span<SortKey> keys, std::span<SortKey> spare)
      : map_(map), arrays_{keys, spare} {}

  void sort() {
    if (arrays_[0].size() < 2) return;
    pending_.push_back({0, arrays_[0].size(), 0, 0, 0});
    while (!pending_.empty()) {
      const Group group = pending_.back();
      pending_.pop_back();
      sort_group(group);
    }
  }

 private:
  // Keys [lo, hi) of arrays_[side] share their first `depth` bytes and hold
  // their words at `at` (at <= depth <= at + 8); each is at least `depth`
  // bytes long.
  struct Group {
    std::size_t lo, hi;
    std::uint32_t depth, at;
    std::uint32_t side;
  };

  // Below this many keys a group is sorted by comparisons. A pass costs some
  // thousands of instructions for its 257 digits beside its cost per key;
  // on the paths of a file index, 256 sorts in fewer instructions than 64,
  // 128 or 512.
  static constexpr std::size_t kRadixMin = 256;
  // Digit 0: the key ends at the depth; 1 + b: the key's byte there is b.
  static constexpr std::size_t kDigits = 257;

  static std::size_t digit(const SortKey& k, std::uint32_t depth, std::uint32_t at) {
    if (depth >= k.len) return 0;
    return 1 + ((k.word >> (56 - 8 * (depth - at))) & 0xFF);
  }

  // The key's bytes, its length taken from the sort key.
  std::span<const std::uint8_t> key_of(const SortKey& k) const {
    return {map_.key_of_record(k.record).data(), k.len};
  }

  // The keys' words from `at` on, each read from the key arena, where they lie
  // scattered: the key some places ahead is brought into cache meanwhile.
  void refill(std::span<SortKey> keys, std::uint32_t at) {
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i + ahead < keys.size()) __builtin_prefetch(key_of(keys[i + ahead]).data() + at);
      keys[i].word = key_word(key_of(keys[i]), at);
    }
  }

  // Puts a finished range of keys where the sorted keys go.
  void settle(const Group& g) {
    if (g.side == 0) return;
    std::copy(arrays_[1].begin() + static_cast<std::ptrdiff_t>(g.lo), arrays_[1].begin() + static_cast<std::ptrdiff_t>(g.hi),
              arrays_[0].begin() + static_cast<std::ptrdiff_t>(g.lo));
  }

  void sort_group(Group g) {
    for (;;) {
      const std::size_t n = g.hi - g.lo;
      if (n < 2) return settle(g);
      const std::span<SortKey> keys = arrays_[g.side].subspan(g.lo, n);
      // A small group takes its words from where its keys part, so that most
      // comparisons end in them.
      if (g.depth == g.at + 8 || (n < kRadixMin && g.depth > g.at)) {
        refill(keys, g.depth);
        g.at = g.depth;
      }
      // The bytes all the keys share from here (the usual case in a shared
      // prefix), found from the words at once.
      std::uint64_t differ = 0;
      std::uint32_t shortest = keys[0].len;
      for (const SortKey& k : keys) {
        differ |= k.word ^ keys[0].word;
        shortest = std::min(shortest, k.len);
      }
      const std::uint32_t same = differ == 0 ? 8 : static_cast<std::uint32_t>(std::countl_zero(differ)) / 8;
      const std::uint32_t shared_to = std::min(g.at + same, shortest);
      if (shared_to > g.depth) {
        g.depth = shared_to;
        if (g.depth == g.at + 8) continue;
      }
      if (n < kRadixMin) {
        sort_small(keys, g.at);
        return settle(g);
      }
      // Four tallies, so that keys with the same byte in a row do not wait on
      // one counter. 32 bits hold any count (the term table numbers its
      // buckets in 32 bits) and halve what each pass clears.
      std::uint32_t tally[4][kDigits] = {};
      std::size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        ++tally[0][digit(keys[i], g.depth, g.at)];
        ++tally[1][digit(keys[i + 1], g.depth, g.at)];
        ++tally[2][digit(keys[i + 2], g.depth, g.at)];
        ++tally[3][digit(keys[i + 3], g.depth, g.at)];
      }
      for (; i < n; ++i) ++tally[0][digit(keys[i], g.depth, g.at)];
      std::size_t count[kDigits];
      std::size_t next[kDigits];
      std::size_t start = g.lo;
      for (std::size_t d = 0; d < kDigits; ++d) {
        count[d] = tally[0][d] + tally[1][d] + tally[2][d] + tally[3][d];
        next[d] = start;
        start += count[d];
      }
      // Past the shared bytes the keys differ here: the pass splits them.
      const std::uint32_t other = 1 - g.side;
      const std::span<SortKey> to = arrays_[other];
      for (const SortKey& k : keys) to[next[digit(k, g.depth, g.at)]++] = k;
      // A key that ends here is alone in digit 0. The largest bucket goes on
      // in this loop, the others wait: each of them holds at most half the
      // group, so at most 256 groups wait per halving.
      std::size_t largest = 1;
      for (std::size_t d = 2; d < kDigits; ++d)
        if (count[d] > count[largest]) largest = d;
      for (std::size_t d = 0; d < kDigits; ++d) {
        if (count[d] == 0 || d == largest) continue;
        const Group bucket{next[d] - count[d], next[d], g.depth + 1, g.at, other};
        if (count[d] == 1) {
          settle(bucket);
        } else {
          pending_.push_back(bucket);
        }
      }
      g = {next[largest] - count[largest], next[largest], g.depth + 1, g.at, other};
    }
  }

  void sort_small(std::span<SortKey> keys, std::uint32_t at) {
    std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
      if (a.word != b.word) return a.word < b.word;
      // Equal words: a key that ends within them is a prefix of the other.
      if (a.len <= at + 8 || b.len <= at + 8) return a.len < b.len;
      return key_less(key_of(a), key_of(b), at + 8);
    });
  }

  const TermHashMap& map_;
  std::span<SortKey> arrays_[2];
  std::vector<Group> pending_;
};

}  // namespace

namespace {

// From this size on the sorted terms' buffer is mapped in huge pages, all of
// them at once: the sort touches all of it, and a page fault per 4 KB of it
// costs more than the sort's reads of it. It comes from the process's page
// pool, so that the next commit of a table of the same size sorts in warm
// pages; its bytes need not be zero.
constexpr std::size_t kSortedTermsHugePage = std::size_t{2} << 20;
constexpr core::page_pool::BlockKind kSortedTermsKind{
    .alignment = kSortedTermsHugePage, .huge_pages = true, .populate = true};

// A buffer of `bytes`, left uninitialised: the sort keys are written into it
// before they are read, and every key of the spare array the sort reads, it
// has written.
std::unique_ptr<std::byte[], SortedTermsRelease> sorted_terms_buffer(std::size_t bytes) {
  if (bytes >= kSortedTermsHugePage) {
    const std::size_t size = (bytes + kSortedTermsHugePage - 1) / kSortedTermsHugePage * kSortedTermsHugePage;
    if (auto pages = core::page_pool::acquire(size, kSortedTermsKind)) {
      return {reinterpret_cast<std::byte*>(*pages), SortedTermsRelease{size}};
    }
  }
  return {new std::byte[bytes], SortedTermsRelease{}};
}

}  // namespace

void SortedTermsRelease::operator()(std::byte* p) const noexcept {
  if (mapped != 0) {
    core::page_pool::release(reinterpret_cast<std::uint8_t*>(p), mapped, kSortedTermsKind);
  } else {
    delete[] p;
  }
}

SortedTerms sorted_term_entries(const TermHashMap& map) {
  // One buffer of n entries: the sort keys in its second half, the spare
  // array of the sort in its first. The sorted keys then turn into entries
  // from the front: entry i covers bytes [32i, 32i + 32), below key i + 1
  // (at 16n + 16(i + 1)), so no key is overwritten before it is read.
  static_assert(2 * sizeof(SortKey) == sizeof(TermHashMapEntry) && alignof(SortKey) <= alignof(TermHashMapEntry));
  const std::size_t n = map.len();
  SortedTerms sorted;
  if (n == 0) return sorted;
  sorted.storage_ = sorted_terms_buffer(n * sizeof(TermHashMapEntry));
  std::byte* const base = sorted.storage_.get();
  SortKey* const keys = reinterpret_cast<SortKey*>(base + n * sizeof(SortKey));
  SortKey* const spare = reinterpret_cast<SortKey*>(base);
  {
    // The records lie in insertion order, their buckets at random places:
    // each bucket is fetched well ahead, its record once the bucket is in.
    constexpr std::size_t bucket_ahead = 32;
    constexpr std::size_t record_ahead = 16;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + bucket_ahead < n) map.prefetch_record_addr(i + bucket_ahead);
      if (i + record_ahead < n) __builtin_prefetch(map.key_arena().ptr(map.record_addr(i + record_ahead)));
      const Addr record = map.record_addr(i);
      const auto key = map.key_of_record(record);
      ::new (keys + i) SortKey{key_word(key, 0), record, static_cast<std::uint32_t>(key.size())};
    }
  }
  TermSorter(map, std::span(keys, n), std::span(spare, n)).sort();
  TermHashMapEntry* const entries = reinterpret_cast<TermHashMapEntry*>(base);
  constexpr std::size_t ahead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ahead < n) __builtin_prefetch(map.key_arena().ptr(keys[i + ahead].record));
    const Addr record = keys[i].record;
    ::new (entries + i) TermHashMapEntry(map.entry_of_record(record));
  }
  sorted.entries_ = std::launder(entries);
  sorted.size_ = n;
  return sorted;
}

}  // namespace tessera::postings
