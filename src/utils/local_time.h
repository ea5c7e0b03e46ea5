// Local calendar time for log lines and day-file names, with the clock and the
// time zone behind an interface so that tests can fix both.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovia::utils {

// A moment as a local wall clock shows it.
struct LocalDateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;     // 0..999,999,999
  int offset_seconds = 0;      // local time minus UTC
};

// Orders by the wall-clock fields alone (the offsets are not compared).
bool earlier_wall_time(const LocalDateTime& a, const LocalDateTime& b) noexcept;

// A calendar date, as named by a day file.
struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};

class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual LocalDateTime to_local(std::chrono::system_clock::time_point t) const = 0;
};

// The system clock in the process's time zone.
const LocalClock& system_local_clock();

// A settable clock in a zone with a fixed UTC offset.
class FixedClock : public LocalClock {
 public:
  FixedClock(std::chrono::system_clock::time_point now, std::chrono::seconds utc_offset)
      : now_(now), offset_(utc_offset) {}
  // The moment whose local time in a zone of `utc_offset` is the given wall time.
  static FixedClock at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanos,
                       std::chrono::seconds utc_offset);
  void set(std::chrono::system_clock::time_point now) { now_ = now; }
  std::chrono::system_clock::time_point now() const override { return now_; }
  LocalDateTime to_local(std::chrono::system_clock::time_point t) const override;

 private:
  std::chrono::system_clock::time_point now_;
  std::chrono::seconds offset_;
};

// "2024-05-01T09:30:12.345678900+08:00": the fraction has 3, 6 or 9 digits, the
// fewest that show the nanoseconds exactly, and is left out when they are zero.
void append_timestamp(std::string& out, const LocalDateTime& t);

// "2024-05-01".
std::string format_date(const LocalDateTime& t);

// Parses "%Y-%m-%d" (four-digit year, one- or two-digit month and day) into a
// date that exists in the calendar; nullopt otherwise.
std::optional<LocalDate> parse_date(std::string_view text) noexcept;

}  // namespace trovia::utils
