#include "tessera/postings/segment_postings.h"

#include <algorithm>
#include <limits>

#include "tessera/core/check.h"
#include "tessera/postings/freq_sums.h"

namespace tessera::postings {

std::size_t SegmentPostings::slot_after_end(std::size_t next) {
  if (next < bitpacker::POSTINGS_BLOCK_LEN) return next;
  // A cursor whose positions were read in this block (so run_base_ is set)
  // most likely reads them in the next: its sums are taken right away, which
  // spares the first read of the block the slow path.
  const bool reading_positions = run_base_ != NO_RUN_BASE;
  block_.advance();
  if (reading_positions && block_.block_len() > 0) {
    start_freq_prefix();
    set_run_base();
  } else {
    clear_run_base();
  }
  return 0;
}

DocId SegmentPostings::seek_slow(DocId target) {
  target = std::min(target, TERMINATED);  // no document lies beyond the end
  if (doc() >= target) return doc();
  // Intersections and block-max scoring mostly seek a few documents ahead.
  // Within the decoded block the slots ascend, so the first one at or past
  // target among the next few is the one the search below would find, unless
  // it is BLOCK_END (slot 128); past a short block's documents the slots hold
  // TERMINATED. The next slots are compared with target all at once: no
  // branch depends on how far ahead it lies.
  const std::size_t below = block_.slots_below(cur_ + 1, target);
  if (below < BlockSegmentPostings::LOOKAHEAD) [[likely]] {
    const DocId found = block_.doc(cur_ + 1 + below);
    if (found != BLOCK_END) {
      cur_ += 1 + below;
      return found;
    }
  }
  block_.seek_block(target);
  clear_run_base();
  // The first slot >= target over all 128 slots, in seven steps without
  // branches on the data: the TERMINATED filler past a short block's end
  // bounds the search.
  const auto& d = block_.doc_slots();
  std::size_t start = d[63] < target ? 64 : 0;
  start += d[start + 31] < target ? 32 : 0;
  start += d[start + 15] < target ? 16 : 0;
  start += d[start + 7] < target ? 8 : 0;
  start += d[start + 3] < target ? 4 : 0;
  start += d[start + 1] < target ? 2 : 0;
  start += d[start] < target ? 1 : 0;
  cur_ = start;
  return d[start];
}

std::size_t SegmentPostings::fill_buffer(std::span<DocId> buffer) {
  // Copies the rest of each block at once; the cursor ends on the document
  // after the last one copied, as if advanced past each.
  std::size_t n = 0;
  while (n < buffer.size()) {
    const std::size_t len = block_.block_len();
    if (cur_ >= len) break;  // on TERMINATED
    const std::size_t take = std::min(len - cur_, buffer.size() - n);
    std::copy_n(block_.docs().data() + cur_, take, buffer.data() + n);
    n += take;
    cur_ += take;
    if (cur_ < bitpacker::POSTINGS_BLOCK_LEN) break;  // buffer full, or the tail copied
    cur_ = 0;
    block_.advance();
    clear_run_base();
  }
  return n;
}

std::uint32_t SegmentPostings::count_alive(const common::AliveBitSet& alive_bitset) {
  std::uint32_t n = 0;
  while (block_.block_len() > 0) {
    const auto docs = block_.docs();
    for (std::size_t i = cur_; i < docs.size(); ++i) n += alive_bitset.is_alive(docs[i]) ? 1 : 0;
    cur_ = 0;
    block_.advance();
    clear_run_base();
  }
  cur_ = 0;
  return n;
}

std::uint32_t SegmentPostings::count_all() {
  std::uint32_t n = 0;
  while (block_.block_len() > 0) {
    if (cur_ < block_.block_len()) n += static_cast<std::uint32_t>(block_.block_len() - cur_);
    cur_ = 0;
    block_.advance();
    clear_run_base();
  }
  cur_ = 0;
  return n;
}

std::uint32_t SegmentPostings::alive_doc_freq(const common::AliveBitSet& alive_bitset) const {
  SegmentPostings copy = *this;
  return copy.count_alive(alive_bitset);
}

void SegmentPostings::start_freq_prefix() {
  freq_prefix_base_ = block_.position_offset();
  // Slots past a short block's documents are never asked for.
  const std::size_t len = block_.block_len();
  const auto freqs = block_.freqs_of_slots();
  // Frequencies below 2^24 keep 128 of them below 2^31, so their sums are
  // taken several at a time in 32 bits: a packed block tells the width of its
  // frequencies, the others are looked at.
  bool narrow = block_.freq_num_bits() < 24;
  if (!narrow) {
    std::uint32_t all = 0;
    for (std::size_t slot = 0; slot < len; ++slot) all |= freqs[slot];
    narrow = all < (1u << 24);
  }
  if (narrow) {
    freq_prefix_block_ = block_.loaded_block();
    wide_block_ = BlockSegmentPostings::NO_BLOCK_LOADED;
    exclusive_freq_sums(best_freq_sums(), freqs, len, freq_prefix_);
    return;
  }
  std::uint64_t sum = 0;
  for (std::size_t slot = 0; slot < len; ++slot) {
    freq_prefix_[slot] = static_cast<std::uint32_t>(sum);
    sum += freqs[slot];
  }
  const bool wide = sum > std::numeric_limits<std::uint32_t>::max();
  freq_prefix_block_ = wide ? BlockSegmentPostings::NO_BLOCK_LOADED : block_.loaded_block();
  wide_block_ = wide ? block_.loaded_block() : BlockSegmentPostings::NO_BLOCK_LOADED;
}

Result<std::span<const std::uint32_t>> SegmentPostings::positions_view_slow(std::uint32_t offset,
                                                                           std::uint32_t limit) {
  const std::uint32_t n = term_freq();
  // Terms recorded without positions (values in JSON objects) have a
  // frequency of 0 and nothing in the stream to read.
  if (!position_reader_ || doc() == TERMINATED || n == 0) return std::span<const std::uint32_t>{};
  if (const std::uint32_t* deltas = decoded_long_run(n)) {
    // Nothing is decoded: the bounds of the fast path stay as they are.
    if (long_positions_.size() < n) long_positions_.resize(std::max<std::size_t>(n, 2 * long_positions_.size()));
    std::uint32_t running = offset;
    const std::size_t summed = running_sums_up_to(deltas, n, limit, running, long_positions_.data());
    return std::span<const std::uint32_t>(long_positions_.data(), summed);
  }
  const std::uint64_t index = positions_start();
  // The sums may be new, and the reader may have decoded another block: the
  // fast path's bounds are set again once the view is made. (Made straight
  // into the caller's result: a copy would read it back in one piece right
  // after it was written in two.)
  const SetRunBaseAfter set_run_base_after{*this};
  if (n > PositionReader::MAX_RUN) return long_positions(index, n, offset, limit);
  return short_positions(index, n, offset);
}

namespace {

// How many of positions (any number) values (one to four) holds.
std::uint32_t count_among_few(std::span<const std::uint32_t> positions, std::span<const std::uint32_t> values) {
  const std::size_t last = values.size() - 1;
  std::uint32_t count = 0;
  for (const std::uint32_t p : positions) {
    // Integers rather than booleans, so that the four tests join without branches.
    const auto is = [p](std::uint32_t value) -> std::uint32_t { return p == value; };
    count += is(values[0]) | is(values[std::min<std::size_t>(1, last)]) | is(values[std::min<std::size_t>(2, last)]) |
             is(values[last]);
  }
  return count;
}

}  // namespace

bool SegmentPostings::count_sums_among(const std::uint32_t* deltas, std::size_t n,
                                       std::span<const std::uint32_t> values, std::uint32_t& running,
                                       std::uint32_t& count) {
  // Lanes past the values repeat the last one: a position equal to it is
  // still counted once, since the lanes are merged before they are counted.
  const std::size_t last = values.size() - 1;
  const Lanes w0 = Lanes{} + values[0];
  const Lanes w1 = Lanes{} + values[std::min<std::size_t>(1, last)];
  const Lanes w2 = Lanes{} + values[std::min<std::size_t>(2, last)];
  const Lanes w3 = Lanes{} + values[last];
  const std::uint32_t top = values[last];
  // Each group of four sums is compared with every value; a lane is -1 where
  // a position matched.
  const auto matches = [&](Lanes x) { return ((x == w0) | (x == w1)) | ((x == w2) | (x == w3)); };
  Lanes matched{};
  Lanes carry = Lanes{} + running;
  std::size_t i = 0;
  bool more = true;
  // Eight sums a step, tested against the last value once.
  for (; i + 8 <= n; i += 8) {
    Lanes x, y;
    std::memcpy(&x, deltas + i, sizeof x);
    std::memcpy(&y, deltas + i + 4, sizeof y);
    x = lane_sums(x) + carry;
    y = lane_sums(y) + __builtin_shufflevector(x, x, 3, 3, 3, 3);
    matched += matches(x) + matches(y);
    carry = __builtin_shufflevector(y, y, 3, 3, 3, 3);
    if (carry[0] >= top) {
      more = false;
      break;
    }
  }
  // The last one to seven deltas, four at a time: the lanes past the n
  // deltas read values behind them (readable, as behind any run in the
  // reader's buffer), which are cleared, so that those lanes repeat the last
  // sum, and their matches are dropped.
  for (; more && i < n; i += 4) {
    const Lanes lane{0, 1, 2, 3};
    const Lanes taken = lane < static_cast<std::uint32_t>(std::min<std::size_t>(n - i, 4));
    Lanes x;
    std::memcpy(&x, deltas + i, sizeof x);
    x = lane_sums(x & taken) + carry;
    matched += matches(x) & taken;
    carry = __builtin_shufflevector(x, x, 3, 3, 3, 3);
    more = carry[0] < top;
  }
  running = carry[0];
  count -= matched[0] + matched[1] + matched[2] + matched[3];
  // The next position lies above the last value once a sum reached it: only
  // a document's first delta may be 0.
  return more;
}

bool SegmentPostings::count_sums_in(const std::uint32_t* deltas, std::size_t n, std::span<const std::uint32_t> values,
                                    std::size_t& next, std::uint32_t& running, std::uint32_t& count) {
  // A group of four sums meets a block of four values; the one with the
  // smaller last value moves on (both when they end alike), so every pair
  // that may be equal meets in exactly one step. The sums and the values both
  // increase strictly.
  std::size_t i = 0, j = next;
  Lanes carry = Lanes{} + running;
  Lanes matched{};
  while (i + 4 <= n && j + 4 <= values.size()) {
    Lanes x, v;
    std::memcpy(&x, deltas + i, sizeof x);
    std::memcpy(&v, values.data() + j, sizeof v);
    x = lane_sums(x) + carry;
    matched += ((x == v) | (x == __builtin_shufflevector(v, v, 1, 2, 3, 0))) |
               ((x == __builtin_shufflevector(v, v, 2, 3, 0, 1)) | (x == __builtin_shufflevector(v, v, 3, 0, 1, 2)));
    const std::uint32_t last_x = x[3], last_v = v[3];
    const Lanes last_sums = __builtin_shufflevector(x, x, 3, 3, 3, 3);
    const bool sums_on = last_x <= last_v;
    i += sums_on ? 4 : 0;
    carry = sums_on ? last_sums : carry;
    j += last_v <= last_x ? 4 : 0;
  }
  count -= matched[0] + matched[1] + matched[2] + matched[3];
  running = carry[0];
  bool more = true;
  if (j + 4 > values.size()) {
    // Fewer than four values left, which no sum from i on has met yet.
    if (j == values.size()) return false;
    more = count_sums_among(deltas + i, n - i, values.subspan(j), running, count);
  } else {
    // Fewer than four sums left, which no value from j on has met yet.
    const std::uint32_t top = values.back();
    for (; i < n; ++i) {
      running += deltas[i];
      while (values[j] < running && j + 1 < values.size()) ++j;
      count += values[j] == running;
      if (running >= top) return false;
    }
  }
  // The next sums lie above running: values up to it are done with.
  while (j < values.size() && values[j] <= running) ++j;
  next = j;
  return more && j < values.size();
}

Result<std::uint32_t> SegmentPostings::count_positions_among(std::span<const std::uint32_t> values,
                                                             std::uint32_t offset) {
  TESSERA_CHECK(!values.empty(), "count_positions_among takes one value at least");
  const std::uint32_t n = term_freq();
  if (n <= PositionReader::MAX_RUN || !position_reader_ || doc() == TERMINATED) {
    const auto view = TESSERA_TRY(positions_view(offset));
    if (values.size() <= PositionReader::MAX_RUN) return count_among_few(view, values);
    // As many values equal one of the few positions as positions equal one
    // of the values: both lists hold distinct values.
    return view.empty() ? 0 : count_among_few(values, view);
  }
  const bool few = values.size() <= PositionReader::MAX_RUN;
  std::uint32_t count = 0;
  std::uint32_t running = offset;
  std::size_t next = 0;
  if (const std::uint32_t* deltas = decoded_long_run(n)) [[likely]] {
    if (few) {
      count_sums_among(deltas, n, values, running, count);
    } else {
      count_sums_in(deltas, n, values, next, running, count);
    }
    return count;
  }
  const std::uint64_t index = positions_start();
  const SetRunBaseAfter set_run_base_after{*this};
  TESSERA_TRY_VOID(check_positions_fit(index, n));
  std::size_t done = 0;
  while (done < n) {
    const auto deltas = TESSERA_TRY(position_reader_->decoded_from(index + done));
    const std::size_t take = std::min<std::size_t>(n - done, deltas.size());
    const bool more = few ? count_sums_among(deltas.data(), take, values, running, count)
                          : count_sums_in(deltas.data(), take, values, next, running, count);
    if (!more) break;
    done += take;
  }
  return count;
}

Result<void> SegmentPostings::check_positions_fit(std::uint64_t index, std::uint32_t n) const {
  if (index + n > position_reader_->max_len()) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("{} positions at {} beyond the end of the term's positions", n, index)));
  }
  return {};
}

void SegmentPostings::set_run_base() {
  if (!position_reader_ || freq_prefix_block_ != block_.loaded_block()) {
    clear_run_base();
    return;
  }
  run_base_ = freq_prefix_base_ - position_reader_->buffer_start();
  run_limit_ = position_reader_->buffer_len();
}

std::uint64_t SegmentPostings::positions_start() {
  if (freq_prefix_block_ == block_.loaded_block()) return freq_prefix_base_ + freq_prefix_[cur_];
  if (wide_block_ != block_.loaded_block()) start_freq_prefix();
  if (freq_prefix_block_ == block_.loaded_block()) return freq_prefix_base_ + freq_prefix_[cur_];
  std::uint64_t start = freq_prefix_base_;
  for (std::size_t slot = 0; slot < cur_; ++slot) start += block_.freq(slot);
  return start;
}

Result<std::span<const std::uint32_t>> SegmentPostings::short_positions(std::uint64_t index, std::uint32_t n,
                                                                        std::uint32_t offset) {
  const std::uint32_t* deltas = TESSERA_TRY(position_reader_->run(index, n));
  running_sums(deltas, offset, short_positions_.data());
  return std::span<const std::uint32_t>(short_positions_.data(), n);
}

Result<std::span<const std::uint32_t>> SegmentPostings::long_positions(std::uint64_t index, std::uint32_t n,
                                                                       std::uint32_t offset, std::uint32_t limit) {
  // A frequency from damaged bytes must not size the buffer beyond the stream.
  TESSERA_TRY_VOID(check_positions_fit(index, n));
  // Grown by doubling: documents of growing length come one after another.
  if (long_positions_.size() < n) long_positions_.resize(std::max<std::size_t>(n, 2 * long_positions_.size()));
  std::uint32_t* out = long_positions_.data();
  // The deltas are summed where the reader decoded them, a block at a time.
  std::uint32_t running = offset;
  std::size_t done = 0;
  while (done < n) {
    const auto deltas = TESSERA_TRY(position_reader_->decoded_from(index + done));
    const std::size_t take = std::min<std::size_t>(n - done, deltas.size());
    const std::size_t summed = running_sums_up_to(deltas.data(), take, limit, running, out + done);
    done += summed;
    if (summed < take || running > limit) break;
  }
  return std::span<const std::uint32_t>(out, done);
}

std::size_t SegmentPostings::running_sums_up_to(const std::uint32_t* deltas, std::size_t n, std::uint32_t limit,
                                               std::uint32_t& running, std::uint32_t* out) {
  std::size_t i = 0;
  // The carry is the last sum, in every lane: one add per four values on the
  // chain from one group to the next.
  Lanes carry = Lanes{} + running;
  for (; i + 4 <= n; i += 4) {
    Lanes x;
    std::memcpy(&x, deltas + i, sizeof x);
    x = lane_sums(x) + carry;
    std::memcpy(out + i, &x, sizeof x);
    carry = __builtin_shufflevector(x, x, 3, 3, 3, 3);
    if (carry[0] > limit) {
      running = carry[0];
      return i + 4;
    }
  }
  std::uint32_t sum = carry[0];
  for (; i < n; ++i) {
    sum += deltas[i];
    out[i] = sum;
  }
  running = sum;
  return n;
}

}  // namespace tessera::postings
