// Whether this test binary runs under ThreadSanitizer, which makes threaded code
// many times slower: stress tests take fewer rounds there and keep their shape.
#pragma once

namespace tessera::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace tessera::testing
