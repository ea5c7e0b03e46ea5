/*
 * Converts time points to wall-clock fields, writes those fields as text and reads dates back.
 * Both clocks go through civil and differ only in the offset they pass: the system clock looks it
 * up for each moment, the fixed clock uses the one it was built with. The formatting functions
 * work from the finished fields alone, so they need no clock or zone.
 */
#include "src/utils/local_time.h"

#include <time.h>

#include <charconv>
#include <tuple>

#include <fmt/format.h>

namespace trovia::utils {

namespace {

using std::chrono::system_clock;

// Wall-clock fields of `t` shifted by `offset` seconds, with the calendar of
// proleptic Gregorian days.
LocalDateTime civil(system_clock::time_point t, std::int64_t offset) {
  // Rounds down rather than towards zero, so the fraction is not negative before 1970: half a
  // second before the epoch becomes second -1 plus 500,000,000 ns, shown in UTC as 23:59:59.5 on
  // 1969-12-31.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  auto local = secs + std::chrono::seconds(offset);
  auto days = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{local - days};
  LocalDateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(hms.hours().count());
  out.minute = static_cast<int>(hms.minutes().count());
  out.second = static_cast<int>(hms.seconds().count());
  out.nanos = static_cast<std::uint32_t>(nanos);
  out.offset_seconds = static_cast<int>(offset);
  return out;
}

class SystemLocalClock : public LocalClock {
 public:
  system_clock::time_point now() const override { return system_clock::now(); }
  LocalDateTime to_local(system_clock::time_point t) const override {
    time_t secs = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
    struct tm tm {};
    // Stays 0 when localtime_r fails, so the moment is then shown in UTC. The lookup uses t itself
    // because a zone's offset can change over the year.
    long offset = 0;
    if (::localtime_r(&secs, &tm) != nullptr) offset = tm.tm_gmtoff;
    return civil(t, offset);
  }
};

}  // namespace

// Compares field by field from the year down; equal times give false. 08:00 at +00:00 counts as
// earlier than 09:00 at +08:00 on the same day, although it is the later moment.
bool earlier_wall_time(const LocalDateTime& a, const LocalDateTime& b) noexcept {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.nanos) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.nanos);
}

const LocalClock& system_local_clock() {
  // Built once, on first use, and kept until the program exits, so callers may hold on to its
  // address.
  static const SystemLocalClock clock;
  return clock;
}

FixedClock FixedClock::at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanos,
                          std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  sys_days date{std::chrono::year(year) / month / day};
  system_clock::time_point local = date + hours(hour) + minutes(minute) + seconds(second);
  // Going from local time to UTC subtracts the offset: 09:30 at +08:00 is 01:30 UTC. The cast
  // drops any part finer than the clock's tick.
  system_clock::time_point t =
      time_point_cast<system_clock::duration>(local - utc_offset + nanoseconds(nanos));
  return FixedClock(t, utc_offset);
}

LocalDateTime FixedClock::to_local(system_clock::time_point t) const { return civil(t, offset_.count()); }

namespace {

// Appends `value` in decimal, zero-padded to `width` digits (more when it needs them).
void append_digits(std::string& out, std::int64_t value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  // Digits come out lowest first, so the buffer fills from its end. The body runs at least once,
  // so 0 still yields a digit; 7 with width 2 becomes "07".
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (end - p < width) *--p = '0';
  out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace

void append_timestamp(std::string& out, const LocalDateTime& t) {
  append_digits(out, t.year, 4);
  out += '-';
  append_digits(out, t.month, 2);
  out += '-';
  append_digits(out, t.day, 2);
  out += 'T';
  append_digits(out, t.hour, 2);
  out += ':';
  append_digits(out, t.minute, 2);
  out += ':';
  append_digits(out, t.second, 2);
  if (t.nanos != 0) {
    out += '.';
    // The padding keeps leading zeros of the fraction: 5,000,000 ns is written ".005", and
    // 345,678,000 ns is ".345678".
    if (t.nanos % 1'000'000 == 0)
      append_digits(out, t.nanos / 1'000'000, 3);
    else if (t.nanos % 1'000 == 0)
      append_digits(out, t.nanos / 1'000, 6);
    else
      append_digits(out, t.nanos, 9);
  }
  // The sign is written first and then removed, so that the division and remainder below work on a
  // positive number: -19800 seconds is -330 minutes, written "-05:30". Seconds beyond a whole
  // minute are dropped.
  int offset_minutes = t.offset_seconds / 60;
  out += offset_minutes < 0 ? '-' : '+';
  if (offset_minutes < 0) offset_minutes = -offset_minutes;
  append_digits(out, offset_minutes / 60, 2);
  out += ':';
  append_digits(out, offset_minutes % 60, 2);
}

std::string format_date(const LocalDateTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

std::optional<LocalDate> parse_date(std::string_view text) noexcept {
  // Takes digits off the front of text, which both lambdas share, so the calls below must follow
  // the order of the fields. With at most four digits the value fits an int.
  auto number = [&](std::size_t min_digits, std::size_t max_digits, int& value) {
    std::size_t n = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') ++n;
    if (n < min_digits) return false;
    std::from_chars(text.data(), text.data() + n, value);
    text.remove_prefix(n);
    return true;
  };
  auto dash = [&] {
    if (text.empty() || text[0] != '-') return false;
    text.remove_prefix(1);
    return true;
  };
  LocalDate d;
  // "2024-5-1" passes; "20240-05-01" fails because a digit stands where the first dash should be,
  // and anything left after the day fails too.
  if (!number(4, 4, d.year) || !dash() || !number(1, 2, d.month) || !dash() || !number(1, 2, d.day) ||
      !text.empty())
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(d.year), std::chrono::month(static_cast<unsigned>(d.month)),
                                  std::chrono::day(static_cast<unsigned>(d.day))};
  // Turns down dates with valid digits that do not exist, such as 2023-02-29 or month 0.
  if (!ymd.ok()) return std::nullopt;
  return d;
}

}  // namespace trovia::utils
