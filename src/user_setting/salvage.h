// Reading what can be read of a damaged preference.json.
//
// The strict reader (user_setting_from_json) refuses a whole file for one bad
// value; a file damaged by a full disk, a crash of another program or a hand
// edit would then lose every setting, the exclusion list with them. Salvaging
// keeps each value that reads as its key's type and takes the others from a base
// record (the defaults at start-up, the values in use later):
//   - a value of the wrong type (a theme of 300, a null in ext) is stepped over;
//   - in the exclusion list and in ext, a bad element or member is dropped and
//     the others kept;
//   - where the text stops being JSON at all (truncated, bytes overwritten), the
//     values read before that point are kept, and every key not yet read is looked
//     for further on (a member line `"key": value` of the pretty form) and read
//     from there;
//   - a list or map cut short keeps the elements read, and gets back those of the
//     base it lacks: an exclusion that was lost would let excluded folders be
//     indexed;
//   - a leading UTF-8 byte-order mark is skipped; trailing characters, a key given
//     twice (the first value holds) and keys in another case are damage too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/user_setting/user_setting.h"

namespace trovia::user_setting {

struct SalvagedUserSetting {
  UserSetting setting;
  // Whether the strict reader accepted the text; then `setting` is what it read.
  bool sound = false;
  // Why the strict reader refused it (empty when sound).
  std::string damage;
  // The keys whose values come from the base, in field order.
  std::vector<std::string> unread;
};

SalvagedUserSetting salvage_user_setting(std::string_view text, const UserSetting& base);

}  // namespace trovia::user_setting
