#include "tessera/tokenizer/simple_tokenizer.h"

#include <bit>
#include <cstdint>

#include "tessera/tokenizer/ascii_window.h"
#include "tessera/tokenizer/run_token_stream.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {
namespace {

// ASCII is classified here a window at a time, inlined into the stream's loop;
// from the first byte beyond ASCII the character data decodes and looks up the
// rest. The zeros past the end of the text are separators, so every offset
// found lies within the text. Most runs start and end in the window the search
// for them began in. The search is inlined into each of the stream's scans
// (advance, process, fill_block), so that they keep its constants in registers.
struct Alphanumeric {
  [[gnu::always_inline]] static std::uint32_t ascii_run_bytes(const AsciiWindow& w) { return w.alphanumeric(); }

  [[gnu::always_inline]] static Run next_run(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    for (;; i += kWindowBytes) {
      if (i >= n) return {n, n};
      const AsciiWindow w = AsciiWindow::at(text, i);
      const std::uint32_t alphanumeric = w.alphanumeric();
      const std::uint32_t beyond_ascii = w.beyond_ascii();
      if (const std::uint32_t found = alphanumeric | beyond_ascii) {
        const int k = std::countr_zero(found);
        if (((alphanumeric >> k) & 1) == 0) {
          // Text beyond ASCII is read on character by character.
          const std::size_t start = unicode::skip_non_alphanumeric(text, i + k);
          return {start, start < n ? unicode::alphanumeric_run_end(text, start) : n};
        }
        // The bytes of the window from k on that end the run.
        const std::uint32_t stop = ~alphanumeric & first_bytes_mask(kWindowBytes) & ~first_bytes_mask(k);
        if (stop == 0) return run_from(text, i + k, i + kWindowBytes);
        const int j = std::countr_zero(stop);
        return ended(text, i + k, i + j, beyond_ascii >> j);
      }
    }
  }

 private:
  // The run that starts at `start` and holds ASCII letters and digits up to i.
  static Run run_from(std::string_view text, std::size_t start, std::size_t i) {
    for (;; i += kWindowBytes) {
      const AsciiWindow w = AsciiWindow::at(text, i);
      if (const std::uint32_t stop = ~w.alphanumeric() & first_bytes_mask(kWindowBytes)) {
        const int k = std::countr_zero(stop);
        return ended(text, start, i + k, w.beyond_ascii() >> k);
      }
    }
  }

  // The run from `start` whose ASCII part ends at `stop`: there, or further on
  // when the byte at `stop` begins a character beyond ASCII (the low bit of
  // `beyond_ascii`).
  static Run ended(std::string_view text, std::size_t start, std::size_t stop, std::uint32_t beyond_ascii) {
    if ((beyond_ascii & 1) == 0) return {start, stop, true};
    return {start, unicode::alphanumeric_run_end(text, stop)};
  }
};

}  // namespace

std::unique_ptr<Tokenizer> SimpleTokenizer::clone_boxed() const { return std::make_unique<SimpleTokenizer>(); }

BoxTokenStream SimpleTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RunTokenStream<Alphanumeric>>(text);
}

}  // namespace tessera::tokenizer
