// Block kernels for SSE4.1 processors. This file alone is compiled with
// -msse4.1; its kernels run only after the processor has been checked.
#include "tessera/bitpacker/block_codec_kernels.h"

#if defined(TESSERA_BLOCK_CODEC_X86)
#include <smmintrin.h>

#include "tessera/bitpacker/block_codec_x86.h"

namespace tessera::bitpacker::detail {
namespace {

struct Sse41 {
  // [cur0 - prev3, cur1 - cur0, cur2 - cur1, cur3 - cur2] with one byte
  // alignment (SSSE3) instead of two shifts and an OR.
  static __m128i delta(__m128i cur, __m128i prev) {
    return _mm_sub_epi32(cur, _mm_alignr_epi8(cur, prev, 12));
  }
};

}  // namespace

constinit const BlockKernels sse41_kernels = SimdKernels<Sse41>::kernels();

}  // namespace tessera::bitpacker::detail
#endif
