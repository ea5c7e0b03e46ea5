// Helpers of the fast-field tests: a ".fast" composite file built in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tessera/directory/composite_file.h"
#include "tessera/directory/file_slice.h"
#include "tessera/fastfield/serializer.h"
#include "tessera/schema/schema.h"
#include "tests/support/set_up.h"
#include "tests/support/sink_writer.h"

namespace tessera::fastfield::testing {

// A serializer over memory; finish() closes it and opens the composite file.
struct MemoryFastFile {
  std::shared_ptr<std::vector<std::uint8_t>> bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::optional<FastFieldSerializer> serializer{
      FastFieldSerializer::from_write(std::make_unique<::tessera::testing::SinkWriter>(*bytes))};

  directory::CompositeFile finish() {
    auto closed = std::move(*serializer).close();
    serializer.reset();
    ::tessera::testing::require_set_up(closed);
    auto file = directory::CompositeFile::open(directory::FileSlice(*bytes));
    ::tessera::testing::require_set_up(file);
    return std::move(*file);
  }
};

// A field entry of any name and type, unchecked.
inline schema::FieldEntry entry(const char* name, schema::FieldType type) {
  return schema::FieldEntry::new_unchecked(name, std::move(type));
}

// The bytes of one sub-file.
inline std::vector<std::uint8_t> sub_file_bytes(const directory::CompositeFile& file, std::uint32_t field,
                                                std::uint64_t idx) {
  auto slice = file.open_sub_file_with_index(field, idx);
  if (!slice) return {};
  auto bytes = slice->read_bytes();
  ::tessera::testing::require_set_up(bytes);
  return {bytes->begin(), bytes->end()};
}

}  // namespace tessera::fastfield::testing
