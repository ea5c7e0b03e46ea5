// Block kernels for SSE2, the vector baseline of every x86-64 processor.
#include "tessera/bitpacker/block_codec_kernels.h"

#if defined(TESSERA_BLOCK_CODEC_X86)
#include <emmintrin.h>

#include "tessera/bitpacker/block_codec_x86.h"

namespace tessera::bitpacker::detail {
namespace {

struct Sse2 {
  // [cur0 - prev3, cur1 - cur0, cur2 - cur1, cur3 - cur2]
  static __m128i delta(__m128i cur, __m128i prev) {
    return _mm_sub_epi32(cur, _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(prev, 12)));
  }
};

}  // namespace

constinit const BlockKernels sse2_kernels = SimdKernels<Sse2>::kernels();

}  // namespace tessera::bitpacker::detail
#endif
