// A checkpoint of the document store's skip index, and the block of checkpoints
// that skip-index layers are made of.
//
// A checkpoint says that documents [doc_start, doc_end) live in bytes
// [byte_start, byte_end). Checkpoint B follows A when A's ends are B's starts;
// the checkpoints of one layer always follow each other.
//
// A checkpoint block, every value a VInt:
//
//   +---+-----------+------------+--------+---------+--------+---------+-----+
//   | n | doc_start | byte_start | docs 1 | bytes 1 | docs 2 | bytes 2 | ... |
//   +---+-----------+------------+--------+---------+--------+---------+-----+
//
// where doc_start and byte_start are those of the first checkpoint and each
// checkpoint contributes its number of documents and its number of bytes; the
// ranges are rebuilt by running sums. An empty block is the single VInt 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessera::store {

struct Checkpoint {
  std::uint32_t doc_start = 0;
  std::uint32_t doc_end = 0;  // exclusive
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;  // exclusive

  bool follows(const Checkpoint& previous) const {
    return previous.doc_end == doc_start && previous.byte_end == byte_start;
  }
  bool operator==(const Checkpoint&) const = default;
};

// Appends the block form of `checkpoints` (which follow each other) to `out`.
void EncodeCheckpointBlock(std::span<const Checkpoint> checkpoints, std::vector<std::uint8_t>& out);

// Reads one checkpoint block from the front of a byte view, one checkpoint at a
// time and without allocating (what seeking through the skip index needs).
class CheckpointBlockReader {
 public:
  // Reads the block's count and starts; false when they do not decode or the
  // count cannot fit in what remains.
  bool start(std::span<const std::uint8_t>& input);
  // The next checkpoint into `out`: false at the end of the block, or when the
  // bytes do not decode (then `failed()` is set).
  bool next(std::span<const std::uint8_t>& input, Checkpoint& out);
  bool failed() const { return failed_; }

 private:
  std::uint64_t remaining_ = 0;
  std::uint64_t doc_pos_ = 0;
  std::uint64_t byte_pos_ = 0;
  bool failed_ = false;
};

// Decodes one block from the front of `input` into `out` (cleared first) and
// advances `input` past it. Returns false, leaving `input` unspecified, when the
// bytes do not form a block: a cut VInt, a count that cannot fit in what
// remains, or ranges that overflow their integer widths.
bool DecodeCheckpointBlock(std::span<const std::uint8_t>& input, std::vector<Checkpoint>& out);

}  // namespace tessera::store
