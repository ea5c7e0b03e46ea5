// The stream shared by the tokenizers that cut a text into maximal runs of
// characters of one class (SimpleTokenizer, WhitespaceTokenizer).
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "tessera/tokenizer/ascii_window.h"
#include "tessera/tokenizer/token_stream.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {

// Where a run lies in the text: its first byte and the byte just past it;
// `ascii` when it is known to hold ASCII alone (false says nothing).
struct Run {
  std::size_t start;
  std::size_t end;
  bool ascii = false;
};

// `Class` has one static function over `text` from byte i (at most text.size()):
//   next_run(text, i): the next run at or after i (start is text.size() when
//                      there is none).
//
// The stream folds in a length limit and lower-casing (in that order only: a
// limit after lowering counts the lowered bytes), so the usual chain of a
// tokenizer, LongTokenFilter and LowerCaseFilter is this one stream: a run too
// long is skipped without being copied, and the others are lowered as they are
// copied into the token.
template <typename Class>
class RunTokenStream final : public TokenStream {
 public:
  explicit RunTokenStream(std::string_view text) : text_(text), token_(Token::fresh()) {}

  bool advance() override { return next_run(); }

  void process(TokenSink sink) override {
    while (next_run()) sink(token_);
  }

  // The scan of next_run, each text written into the block where the
  // consumer reads it; the stream's state is held in locals meanwhile.
  void fill_block(TokenBlock& block) override {
    if constexpr (kByChunks) {
      fill_block_by_chunks(block);
    } else {
      TokenBlock::Filler out(block);
      const std::string_view text = text_;
      const std::uint64_t limit = limit_;
      const bool lowercase = lowercase_;
      std::size_t cursor = cursor_;
      std::uint64_t position = token_.position;
      while (!out.full()) {
        ++position;
        const Run run = Class::next_run(text, cursor);
        if (run.start >= text.size()) {
          cursor = text.size();
          break;
        }
        cursor = run.end;
        if (run.end - run.start < limit) put_run(out, text, run, lowercase, position);
      }
      cursor_ = cursor;
      token_.position = position;
    }
  }

  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

  bool reset(std::string_view text) override {
    text_ = text;
    cursor_ = 0;
    token_.reset();
    return true;
  }

  bool fold_length_limit(std::uint64_t limit) override {
    if (lowercase_) return false;
    limit_ = std::min(limit_, limit);
    return true;
  }

  bool fold_lowercase() override {
    if (lowercase_) return false;
    lowercase_ = true;
    return true;
  }

 private:
  // Inlined into process() and advance(), so that process() keeps the scan's
  // constants in registers from token to token.
  [[gnu::always_inline]] bool next_run() {
    token_.text.clear();
    for (;;) {
      ++token_.position;  // wraps from the fresh token's value to 0; a dropped run keeps its position
      const Run run = Class::next_run(text_, cursor_);
      const std::size_t start = run.start, end = run.end;
      if (start >= text_.size()) {
        cursor_ = text_.size();
        return false;
      }
      cursor_ = end;
      if (end - start >= limit_) continue;
      token_.offset_from = start;
      token_.offset_to = end;
      if (!lowercase_) {
        token_.text.assign(text_.substr(start, end - start));
      } else if (run.ascii) {
        append_lowered_ascii(text_, start, end, token_.text);
      } else {
        unicode::append_lowercase(text_.substr(start, end - start), token_.text);
      }
      return true;
    }
  }

  // A class that tells the bytes of its runs among ASCII from a window
  // (Class::ascii_run_bytes(window), a mask like the window's) has its blocks
  // filled a chunk of the text at a time.
  static constexpr bool kByChunks = requires(const AsciiWindow& w) {
    { Class::ascii_run_bytes(w) } -> std::same_as<std::uint32_t>;
  };

  // Sixty-four bytes of the text from `base`, classified a window at a time:
  // the bytes of runs among ASCII (bit k for byte base + k), the bytes beyond
  // ASCII, and the bytes themselves, lowered when the stream lowers (zeros past
  // the end of the text, as the windows read them). A run that lies wholly
  // inside, in ASCII, is found from the masks and copied from `bytes` sixteen
  // at a time, which the slack after them allows.
  struct Chunk {
    static constexpr std::size_t kBytes = 64;
    std::size_t base = 0;
    std::uint64_t run = 0;
    std::uint64_t beyond = 0;
    alignas(16) char bytes[kBytes + 32] = {};

    [[gnu::always_inline]] void load(std::string_view text, std::size_t at, bool lowercase) noexcept {
      base = at;
      run = 0;
      beyond = 0;
      for (std::size_t w = 0; w < kBytes / kWindowBytes; ++w) {
        const AsciiWindow window = AsciiWindow::at(text, std::min(at + w * kWindowBytes, text.size()));
        run |= std::uint64_t{Class::ascii_run_bytes(window)} << (w * kWindowBytes);
        beyond |= std::uint64_t{window.beyond_ascii()} << (w * kWindowBytes);
        if (lowercase) {
          window.store_lowered(bytes + w * kWindowBytes);
        } else {
          window.store(bytes + w * kWindowBytes);
        }
      }
    }
  };

  // fill_block for classes with ASCII masks. Runs inside the chunk, in ASCII,
  // are taken from its masks, several to a chunk; a run that reaches the end
  // of the chunk is looked at again from a chunk loaded at its start. Every
  // other run (one with bytes beyond ASCII, or longer than a chunk) is found
  // by Class::next_run, from the first byte the masks could not settle, and
  // the chunk is loaded again after it. The bytes skipped before that byte are
  // ASCII separators, so next_run finds the run it would have found from the
  // cursor; tokens and positions are those of the plain scan.
  void fill_block_by_chunks(TokenBlock& block) {
    TokenBlock::Filler out(block);
    const std::string_view text = text_;
    const std::size_t n = text.size();
    const std::uint64_t limit = limit_;
    const bool lowercase = lowercase_;
    std::size_t cursor = cursor_;
    std::uint64_t position = token_.position;
    Chunk chunk;
    chunk.load(text, cursor, lowercase);
    while (!out.full()) {
      const std::uint64_t ahead = ~std::uint64_t{0} << (cursor - chunk.base);
      const std::uint64_t found = (chunk.run | chunk.beyond) & ahead;
      if (found == 0) {
        if (chunk.base + Chunk::kBytes >= n) {
          ++position;  // as the plain scan counts its last, failed search
          cursor = n;
          break;
        }
        cursor = chunk.base + Chunk::kBytes;
        chunk.load(text, cursor, lowercase);
        continue;
      }
      const int k = std::countr_zero(found);
      if ((chunk.run >> k) & 1) {
        const std::uint64_t stop = ~chunk.run & (~std::uint64_t{0} << k);
        const int j = std::countr_zero(stop);  // 64 when the run reaches the end of the chunk
        if (stop != 0 && ((chunk.beyond >> j) & 1) == 0) {
          ++position;
          cursor = chunk.base + static_cast<std::size_t>(j);
          const auto len = static_cast<std::size_t>(j - k);
          if (len < limit) {
            std::uint8_t* to = out.begin_text(len);
            for (std::size_t d = 0; d < len; d += kWindowBytes)
              std::memcpy(to + d, chunk.bytes + static_cast<std::size_t>(k) + d, kWindowBytes);
            out.end_text(len, static_cast<std::uint32_t>(position), 1);
          }
          continue;
        }
        if (stop == 0 && k > 0) {
          cursor = chunk.base + static_cast<std::size_t>(k);
          chunk.load(text, cursor, lowercase);
          continue;
        }
      }
      ++position;
      const Run run = Class::next_run(text, chunk.base + static_cast<std::size_t>(k));
      if (run.start >= n) {
        cursor = n;
        break;
      }
      cursor = run.end;
      if (run.end - run.start < limit) put_run(out, text, run, lowercase, position);
      chunk.load(text, cursor, lowercase);
    }
    cursor_ = cursor;
    token_.position = position;
  }

  // Writes a run's text into the block, lowered when the stream lowers.
  [[gnu::always_inline]] void put_run(TokenBlock::Filler& out, std::string_view text, const Run& run, bool lowercase,
                                      std::uint64_t position) {
    const std::size_t start = run.start, len = run.end - run.start;
    if (!lowercase) {
      std::memcpy(out.begin_text(len), text.data() + start, len);
      out.end_text(len, static_cast<std::uint32_t>(position), 1);
    } else if (run.ascii) {
      store_lowered_ascii(text, start, run.end, reinterpret_cast<char*>(out.begin_text(len)));
      out.end_text(len, static_cast<std::uint32_t>(position), 1);
    } else {
      // Lowering beyond ASCII may change the length: through the token's text.
      token_.text.clear();
      unicode::append_lowercase(text.substr(start, len), token_.text);
      std::memcpy(out.begin_text(token_.text.size()), token_.text.data(), token_.text.size());
      out.end_text(token_.text.size(), static_cast<std::uint32_t>(position), 1);
    }
  }

  std::string_view text_;
  std::size_t cursor_ = 0;
  Token token_;
  std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
  bool lowercase_ = false;
};

}  // namespace tessera::tokenizer
