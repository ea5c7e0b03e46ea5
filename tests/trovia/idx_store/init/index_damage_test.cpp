#include "src/idx_store/init/index_damage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/idx_store/init/open_index.h"
#include "src/kv_store/kv_store.h"
#include "tessera/log/log.h"
#include "tests/trovia/idx_store/store_fixture.h"

namespace trovia::idx_store {
namespace {

using tessera::IoError;
using tessera::IoErrorKind;
using tessera::TesseraError;

TEST(IndexDamage, WhichReadFailuresAreDamage) {
  const std::vector<std::pair<TesseraError, bool>> cases = {
      {TesseraError::data_corruption("bad block"), true},
      {IoError::invalid_data("lz4 block decompression failed"), true},
      {IoError::unexpected_eof(), true},
      {IoError(IoErrorKind::NotFound, "gone"), false},
      {TesseraError::invalid_argument("Failed to lookup Doc #9."), false},
  };
  for (const auto& [error, damage] : cases) EXPECT_EQ(is_index_damage(error), damage) << error.message();
}

// One damaged index costs one repair however many reads meet it, until the
// index is replaced; with no repair installed the next start is asked for one.
TEST(IndexDamage, OneRepairPerDamageAndARequestWithoutARepair) {
  testing::use_temporary_app_data();
  int repairs = 0;
  set_index_damage_handler([&] { ++repairs; });
  const TesseraError damage = TesseraError::data_corruption("bad block");
  {
    tessera::log::ScopedCapture capture(tessera::log::Level::Error);
    EXPECT_TRUE(note_document_read_failure({0, 1}, damage));
    EXPECT_TRUE(note_document_read_failure({0, 2}, damage));
    EXPECT_FALSE(note_index_read_failure("搜索", IoError(IoErrorKind::NotFound, "gone")));
    EXPECT_EQ(repairs, 1);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"索引已损坏（文档 0/1）: " + damage.message() + " -> 重建索引"});
  }
  rearm_index_damage();
  EXPECT_TRUE(note_index_read_failure("搜索", damage));
  EXPECT_EQ(repairs, 2);

  set_index_damage_handler({});
  rearm_index_damage();
  ASSERT_TRUE(kv_store::kv_store_remove(kReindexRequestKey));  // another test's rebuild may have left one
  tessera::log::ScopedCapture quiet(tessera::log::Level::Error);
  EXPECT_TRUE(note_index_read_failure("搜索", damage));
  EXPECT_EQ(repairs, 2);
  EXPECT_EQ(kv_store::kv_store_get(kReindexRequestKey).value(), std::optional<std::string>("1"));
  // The state store is the whole executable's: leave it as it was.
  rearm_index_damage();
  ASSERT_TRUE(kv_store::kv_store_remove(kReindexRequestKey));
}

}  // namespace
}  // namespace trovia::idx_store
