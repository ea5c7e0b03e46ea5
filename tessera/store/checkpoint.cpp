/*
 * Writes runs of checkpoints as two starting positions plus lengths, and reads them back by
 * summing the lengths. A reader needs start() before next(), both on the same view, which each
 * call advances.
 */
#include "tessera/store/checkpoint.h"

#include <limits>

#include "tessera/common/vint.h"

namespace tessera::store {

void EncodeCheckpointBlock(std::span<const Checkpoint> checkpoints, std::vector<std::uint8_t>& out) {
  common::vint_append(checkpoints.size(), out);
  if (checkpoints.empty()) return;
  common::vint_append(checkpoints.front().doc_start, out);
  common::vint_append(checkpoints.front().byte_start, out);
  // Only lengths are written, so a gap between checkpoints would be lost. Docs [0,4) and [4,9)
  // over bytes [0,100) and [100,250) give 2, 0, 0, 4, 100, 5, 150.
  for (const Checkpoint& c : checkpoints) {
    common::vint_append(c.doc_end - c.doc_start, out);
    common::vint_append(c.byte_end - c.byte_start, out);
  }
}

bool CheckpointBlockReader::start(std::span<const std::uint8_t>& input) {
  *this = CheckpointBlockReader();
  auto n = common::vint_read(input);
  // Every checkpoint takes at least two bytes: a larger count cannot be real.
  if (!n || *n > input.size() / 2) {
    failed_ = true;
    return false;
  }
  if (*n == 0) return true;
  auto doc = common::vint_read(input);
  // A failed first read is passed on, so one test covers both.
  auto byte = doc ? common::vint_read(input) : doc;
  if (!doc || !byte || *doc > std::numeric_limits<std::uint32_t>::max()) {
    failed_ = true;
    return false;
  }
  remaining_ = *n;
  doc_pos_ = *doc;
  byte_pos_ = *byte;
  return true;
}

bool CheckpointBlockReader::next(std::span<const std::uint8_t>& input, Checkpoint& out) {
  if (remaining_ == 0 || failed_) return false;
  auto num_docs = common::vint_read(input);
  auto num_bytes = num_docs ? common::vint_read(input) : num_docs;
  // Comparing with the room left avoids a sum that could wrap; doc_pos_ never exceeds the 32-bit
  // maximum, so the casts below lose nothing.
  if (!num_docs || !num_bytes || *num_docs > std::numeric_limits<std::uint32_t>::max() - doc_pos_ ||
      *num_bytes > std::numeric_limits<std::uint64_t>::max() - byte_pos_) {
    remaining_ = 0;
    failed_ = true;
    return false;
  }
  out.doc_start = static_cast<std::uint32_t>(doc_pos_);
  out.byte_start = byte_pos_;
  doc_pos_ += *num_docs;
  byte_pos_ += *num_bytes;
  out.doc_end = static_cast<std::uint32_t>(doc_pos_);
  out.byte_end = byte_pos_;
  --remaining_;
  return true;
}

bool DecodeCheckpointBlock(std::span<const std::uint8_t>& input, std::vector<Checkpoint>& out) {
  out.clear();
  CheckpointBlockReader reader;
  if (!reader.start(input)) return false;
  Checkpoint c;
  while (reader.next(input, c)) out.push_back(c);
  // next() also returns false at a normal end, so failed() decides; on failure `out` keeps the
  // checkpoints read so far.
  return !reader.failed();
}

}  // namespace tessera::store
