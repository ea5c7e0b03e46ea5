/*
 * Collects small writes in memory and hands them to a raw writer in larger pieces. Buffered bytes
 * leave through flush_buffer, which keeps whatever the raw writer did not accept, so byte order
 * holds across a failed attempt. A null inner_ marks a handle that was terminated or emptied.
 */
#include "tessera/directory/buffered_writer.h"

#include "tessera/core/poison_lock.h"

namespace tessera::directory {

BufferedWriter::BufferedWriter(std::unique_ptr<common::TerminatingWrite> inner, std::size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
}

BufferedWriter::~BufferedWriter() {
  if (inner_) (void)flush_buffer();
}

IoResult<void> BufferedWriter::flush_buffer() {
  std::size_t written = 0;
  IoResult<void> outcome;
  while (written < buffer_.size()) {
    auto n = inner_->write(std::span(buffer_).subspan(written));
    if (!n) {
      if (n.error().kind() == IoErrorKind::Interrupted) continue;
      outcome = std::unexpected(std::move(n.error()));
      break;
    }
    if (*n == 0) {
      outcome = std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write the buffered data"));
      break;
    }
    written += *n;
  }
  // What was written leaves the buffer; what was not stays for the next attempt.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(written));
  return outcome;
}

IoResult<std::size_t> BufferedWriter::write(std::span<const std::uint8_t> bytes) {
  if (!inner_) core::abort_with("write on a terminated write handle");
  // With capacity 8192 and 8000 bytes held, 192 more fit exactly, while 200 force a flush first.
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto flushed = flush_buffer(); !flushed) return std::unexpected(std::move(flushed.error()));
  }
  // The buffer is empty here, because any held byte would have forced the flush above; direct
  // bytes therefore cannot overtake buffered ones. The raw writer may accept fewer than given.
  if (bytes.size() >= capacity_) return inner_->write(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

IoResult<void> BufferedWriter::flush() {
  if (!inner_) core::abort_with("flush on a terminated write handle");
  if (auto flushed = flush_buffer(); !flushed) return flushed;
  return inner_->flush();
}

IoResult<void> BufferedWriter::terminate() {
  if (!inner_) core::abort_with("terminate on a terminated write handle");
  if (auto flushed = flush(); !flushed) return flushed;
  // Moved out only after the flush succeeded, so a failed flush can be retried.
  auto inner = std::move(inner_);
  return inner->terminate();
}

std::unique_ptr<common::TerminatingWrite> BufferedWriter::take_inner() {
  if (!buffer_.empty()) return nullptr;
  return std::move(inner_);
}

}  // namespace tessera::directory
