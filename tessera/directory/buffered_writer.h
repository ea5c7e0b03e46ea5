// The write handle the directories hand out: a buffer in front of a file's raw writer.
//
// Small writes gather in the buffer (8 KiB by default); a write at least as large as
// the buffer goes straight through once the buffer is empty. `flush` writes the buffer
// out and flushes the raw writer; `terminate` does the same and then terminates the
// raw writer, completing the file. A handle dropped without `terminate` writes out
// what is still buffered, ignoring errors; the file is then not made durable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/common/write.h"

namespace tessera::directory {

inline constexpr std::size_t kWriteBufferSize = 8192;

class BufferedWriter final : public common::TerminatingWrite {
 public:
  explicit BufferedWriter(std::unique_ptr<common::TerminatingWrite> inner, std::size_t capacity = kWriteBufferSize);
  ~BufferedWriter() override;
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override;
  using common::Write::write_all;
  IoResult<void> flush() override;
  // Writes out the buffer, flushes and terminates the raw writer, then releases it.
  // Calling anything after terminate is a programming error.
  IoResult<void> terminate() override;

  // Takes the raw writer out, leaving this handle empty; null when bytes are still
  // buffered (or the handle was already emptied).
  std::unique_ptr<common::TerminatingWrite> take_inner();

  std::size_t buffered() const { return buffer_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  IoResult<void> flush_buffer();

  std::unique_ptr<common::TerminatingWrite> inner_;
  std::vector<std::uint8_t> buffer_;
  std::size_t capacity_;
};

using WritePtr = std::unique_ptr<BufferedWriter>;

}  // namespace tessera::directory
