// Sixteen bytes of a text at once, for the scans and the lowering of ASCII runs:
// which bytes are ASCII letters or digits, which lie beyond ASCII (so only
// decoding can tell what they are), and the bytes with A-Z lowered.
//
// A window never reads outside its text: the bytes past the end read as zero,
// an ASCII separator, so a scan for the end of a run stops at the end of the
// text by itself. Bit k of a mask answers for byte k of the window (the lowest
// bit first, as the text runs); bits 16 to 31 are always clear.
//
// With SSE2 (every x86-64) a window is one vector; elsewhere it is sixteen bytes
// classified one by one. Both give the same masks and the same lowered bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {

inline constexpr std::size_t kWindowBytes = 16;

// The mask of the first n bytes of a window (n at most kWindowBytes).
constexpr std::uint32_t first_bytes_mask(std::size_t n) noexcept { return (std::uint32_t{1} << n) - 1; }

class PortableAsciiWindow {
 public:
  // The window of `text` from byte i (at most text.size()).
  static PortableAsciiWindow at(std::string_view text, std::size_t i) noexcept {
    PortableAsciiWindow w;
    const std::size_t n = std::min(text.size() - i, kWindowBytes);
    if (n > 0) std::memcpy(w.bytes_.data(), text.data() + i, n);
    return w;
  }

  std::uint32_t alphanumeric() const noexcept {
    std::uint32_t m = 0;
    for (std::size_t k = 0; k < kWindowBytes; ++k)
      m |= static_cast<std::uint32_t>(unicode::is_ascii_alphanumeric(bytes_[k])) << k;
    return m;
  }

  std::uint32_t beyond_ascii() const noexcept {
    std::uint32_t m = 0;
    for (std::size_t k = 0; k < kWindowBytes; ++k) m |= static_cast<std::uint32_t>(bytes_[k] >= 0x80) << k;
    return m;
  }

  // Writes the sixteen bytes to out[0..16): as they are, or with A-Z lowered.
  void store(char* out) const noexcept { std::memcpy(out, bytes_.data(), kWindowBytes); }
  void store_lowered(char* out) const noexcept {
    for (std::size_t k = 0; k < kWindowBytes; ++k) {
      const unsigned char b = bytes_[k];
      out[k] = static_cast<char>(b >= 'A' && b <= 'Z' ? b | 0x20 : b);
    }
  }

 private:
  std::array<unsigned char, kWindowBytes> bytes_{};
};

#if defined(__SSE2__)

class Sse2AsciiWindow {
 public:
  static Sse2AsciiWindow at(std::string_view text, std::size_t i) noexcept {
    const std::size_t left = text.size() - i;
    if (left >= kWindowBytes) return Sse2AsciiWindow(load(text.data() + i));
    if (text.size() >= kWindowBytes) {
      // The text's last sixteen bytes moved down by the bytes before i, zeros
      // shifted in. The quadword shifts give zero for counts of 64 and more,
      // negative ones included, so of the three terms only those that apply
      // count: lanes moving within a quadword, from the high quadword to the
      // low one, and wholly into the low one.
      const __m128i last = load(text.data() + text.size() - kWindowBytes);
      const __m128i high_half = _mm_unpackhi_epi64(last, _mm_setzero_si128());
      const int bits = 8 * static_cast<int>(kWindowBytes - left);
      const __m128i moved = _mm_or_si128(_mm_srl_epi64(last, _mm_cvtsi32_si128(bits)),
                                         _mm_sll_epi64(high_half, _mm_cvtsi32_si128(64 - bits)));
      return Sse2AsciiWindow(_mm_or_si128(moved, _mm_srl_epi64(high_half, _mm_cvtsi32_si128(bits - 64))));
    }
    return Sse2AsciiWindow(load_short(text.data() + i, left));
  }

  std::uint32_t alphanumeric() const noexcept {
    // A byte is in lo..lo+span when byte - lo, unsigned, is at most span; bytes
    // from 0x80 on, with 0x20 or-ed in, land far above 'z'.
    const __m128i digit = in_range(bytes_, '0', 9);
    const __m128i letter = in_range(_mm_or_si128(bytes_, _mm_set1_epi8(0x20)), 'a', 25);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
  }

  std::uint32_t beyond_ascii() const noexcept { return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes_)); }

  void store(char* out) const noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes_); }
  void store_lowered(char* out) const noexcept {
    const __m128i upper = in_range(bytes_, 'A', 25);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(bytes_, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
  }

 private:
  explicit Sse2AsciiWindow(__m128i bytes) noexcept : bytes_(bytes) {}

  static __m128i load(const char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

  // The n bytes (below 16) from p, zeros above, from loads that overlap rather
  // than reach past them; where two loads overlap they hold the same bytes.
  static __m128i load_short(const char* p, std::size_t n) noexcept {
    std::uint64_t low = 0, high = 0;
    if (n > 8) {
      low = load_u64(p);
      high = load_u64(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
      low = load_u32(p) | std::uint64_t{load_u32(p + n - 4)} << (8 * (n - 4));
    } else if (n > 0) {
      low = byte(p[0]) | byte(p[n / 2]) << (8 * (n / 2)) | byte(p[n - 1]) << (8 * (n - 1));
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  }

  static std::uint64_t load_u64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint32_t load_u32(const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static std::uint64_t byte(char c) noexcept { return static_cast<unsigned char>(c); }

  // 0xFF in every byte lane holding lo..lo+span, 0 elsewhere.
  static __m128i in_range(__m128i v, char lo, char span) noexcept {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(span)), d);
  }

  __m128i bytes_;
};

using AsciiWindow = Sse2AsciiWindow;

#else

using AsciiWindow = PortableAsciiWindow;

#endif

// Writes text[from, to), ASCII alone (from <= to <= text.size()), to `out`
// with A-Z lowered, a whole window at a time: `out` needs room for the text
// and up to kWindowBytes - 1 bytes after it, which get bytes read past `to`.
inline void store_lowered_ascii(std::string_view text, std::size_t from, std::size_t to, char* out) noexcept {
  for (std::size_t done = 0; done < to - from; done += kWindowBytes)
    AsciiWindow::at(text, from + done).store_lowered(out + done);
}

// Appends text[from, to), ASCII alone, to `out` with A-Z lowered. `out` keeps
// up to 15 bytes more capacity than its text needs.
inline void append_lowered_ascii(std::string_view text, std::size_t from, std::size_t to, std::string& out) {
  const std::size_t base = out.size();
  const std::size_t length = to - from;
  out.resize_and_overwrite(base + (length + kWindowBytes - 1) / kWindowBytes * kWindowBytes,
                           [&](char* p, std::size_t) noexcept {
                             store_lowered_ascii(text, from, to, p + base);
                             return base + length;
                           });
}

}  // namespace tessera::tokenizer
