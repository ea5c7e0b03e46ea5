/*
 * Checks that a document's values are gathered into one group per field, in ascending field order,
 * whatever order they were added in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessera/schema/document.h"
#include "tessera/store/sorted_field_values.h"

namespace tessera::store {
namespace {

TEST(SortedFieldValues, GroupsByFieldKeepingDocumentOrder) {
  schema::Document doc;
  // Fields arrive as 2, 0, 2, 1, 0, 2, so groups must be both collected and reordered.
  doc.add_u64(schema::Field(2), 1);
  doc.add_text(schema::Field(0), "a");
  doc.add_u64(schema::Field(2), 2);
  doc.add_text(schema::Field(1), "b");
  doc.add_text(schema::Field(0), "c");
  doc.add_u64(schema::Field(2), 3);

  const auto grouped = get_sorted_field_values(doc);
  ASSERT_EQ(grouped.size(), 3u);
  const std::vector<std::uint32_t> fields{grouped[0].field.value, grouped[1].field.value, grouped[2].field.value};
  EXPECT_EQ(fields, (std::vector<std::uint32_t>{0, 1, 2}));
  // Values of one field stay in document order, pointing into the document.
  ASSERT_EQ(grouped[0].values.size(), 2u);
  // Addresses are compared, not contents: field 0 was added at positions 1 and 4. The document
  // therefore has to outlive the groups.
  EXPECT_EQ(grouped[0].values[0], &doc.field_values()[1].value);
  EXPECT_EQ(grouped[0].values[1], &doc.field_values()[4].value);
  ASSERT_EQ(grouped[2].values.size(), 3u);
  EXPECT_EQ(grouped[2].values[0], &doc.field_values()[0].value);
  EXPECT_EQ(grouped[2].values[1], &doc.field_values()[2].value);
  EXPECT_EQ(grouped[2].values[2], &doc.field_values()[5].value);

  EXPECT_TRUE(get_sorted_field_values(schema::Document()).empty());
}

}  // namespace
}  // namespace tessera::store
