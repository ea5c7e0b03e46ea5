// DateTime: an instant in UTC, as whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds within that second (0 to 999 999 999, so the seconds are always the
// floor, before 1970 too). Only the seconds survive a document's binary form and
// terms.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace tessera::schema {

class DateTime {
 public:
  constexpr DateTime() = default;
  static constexpr DateTime from_timestamp_secs(std::int64_t secs) { return DateTime(secs, 0); }
  // Floors to the second below for negative instants: -1 ns is 1969-12-31T23:59:59.999999999Z.
  static constexpr DateTime from_timestamp_nanos(std::int64_t nanos) {
    std::int64_t secs = nanos / 1'000'000'000;
    std::int64_t rem = nanos % 1'000'000'000;
    if (rem < 0) {
      rem += 1'000'000'000;
      --secs;
    }
    return DateTime(secs, static_cast<std::uint32_t>(rem));
  }

  // Whole seconds since the epoch (the floor).
  constexpr std::int64_t timestamp_secs() const noexcept { return secs_; }
  constexpr std::uint32_t subsec_nanos() const noexcept { return nanos_; }
  // The same instant with the fraction of a second dropped.
  constexpr DateTime truncated_to_secs() const noexcept { return DateTime(secs_, 0); }

  // 2024-05-01T12:30:05Z, with ".123456789"-style fractions (trailing zeros
  // dropped) when the nanoseconds are not 0. Years outside 0000 to 9999 are
  // written with their sign and all their digits.
  std::string to_rfc3339() const;
  void debug_to(std::string& out) const { out += to_rfc3339(); }

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  constexpr DateTime(std::int64_t secs, std::uint32_t nanos) : secs_(secs), nanos_(nanos) {}
  std::int64_t secs_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace tessera::schema
