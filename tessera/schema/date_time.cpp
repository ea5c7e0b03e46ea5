/*
 * Writes an instant as RFC 3339 text in UTC: the seconds are split into a day and a time of day,
 * the day becomes a calendar date, and a fraction follows only when there is one.
 */
#include "tessera/schema/date_time.h"

#include <fmt/format.h>

namespace tessera::schema {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (valid for every day an
// i64 count of seconds can reach).
Civil civil_from_days(std::int64_t z) {
  // Counts from 0000-03-01, so a leap day ends its year. For 1970-01-01: era 4, doe 135080, yoe
  // 369, doy 306, mp 10, day 1 of month 1.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so 1969 becomes 1970 here.
  return {y + (m <= 2), m, d};
}

}  // namespace

std::string DateTime::to_rfc3339() const {
  std::int64_t days = secs_ / 86400;
  std::int64_t rem = secs_ % 86400;
  // Division rounds toward zero: second -1 gives day 0 and rem -1, mended to day -1 at 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const Civil c = civil_from_days(days);
  std::string out;
  if (c.year >= 0 && c.year <= 9999)
    out = fmt::format("{:04}", c.year);
  else
    out = fmt::format("{:+}", c.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, rem / 3600, rem / 60 % 60,
                 rem % 60);
  if (nanos_ != 0) {
    std::string frac = fmt::format("{:09}", nanos_);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

}  // namespace tessera::schema
