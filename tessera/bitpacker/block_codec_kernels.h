// The per-implementation entry points behind BlockBitPacker. Internal to the
// block codec: callers use block_codec.h.
//
// Kernels take raw pointers and trust their arguments (exactly 128 values,
// num_bits <= 32, buffers of 16 * num_bits bytes); BlockBitPacker checks them.
#pragma once

#include <cstdint>

#include "tessera/bitpacker/block_codec.h"

namespace tessera::bitpacker::detail {

struct BlockKernels {
  std::uint32_t (*num_bits)(const std::uint32_t* values);
  std::uint32_t (*num_bits_sorted)(std::uint32_t initial, const std::uint32_t* values);
  void (*pack)(const std::uint32_t* values, std::uint8_t* out, std::uint32_t num_bits);
  void (*pack_sorted)(std::uint32_t initial, const std::uint32_t* values, std::uint8_t* out,
                      std::uint32_t num_bits);
  void (*unpack)(const std::uint8_t* in, std::uint32_t* out, std::uint32_t num_bits);
  void (*unpack_sorted)(std::uint32_t initial, const std::uint8_t* in, std::uint32_t* out,
                        std::uint32_t num_bits);
  // The kernels unpack and unpack_sorted call, by width (33 of each).
  const UnpackKernel* unpack_by_width;
  const UnpackKernel* unpack_sorted_by_width;
};

// Portable C++; runs everywhere.
extern const BlockKernels scalar_kernels;

#if defined(__x86_64__) || defined(_M_X64)
#define TESSERA_BLOCK_CODEC_X86 1
// SSE2, part of every x86-64 processor.
extern const BlockKernels sse2_kernels;
// SSE4.1 (and SSSE3); only called after a run-time check of the processor.
extern const BlockKernels sse41_kernels;
#endif

}  // namespace tessera::bitpacker::detail
