/*
 * Checks how the end of a doc store file is split into offset, compressor and data. store_body
 * builds the bytes and read_doc_store_compressor must take them apart again or refuse them.
 */
#include "tessera/index/doc_store_compressor.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessera::index {
namespace {

// The trailer is the offset in 8 bytes, low byte first, then the id and 15 zero bytes: 8 + 1 + 15
// = 24 bytes after the data.
std::vector<std::uint8_t> store_body(std::size_t data_len, std::uint64_t offset, std::uint8_t id) {
  std::vector<std::uint8_t> body(data_len, 0xAB);
  for (int i = 0; i < 8; ++i) body.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  body.push_back(id);
  body.resize(body.size() + 15, 0);
  return body;
}

TEST(DocStoreCompressorTest, ReadsTrailer) {
  for (std::uint8_t id = 0; id <= 3; ++id) {
    auto body = store_body(10, 0x0102030405060708ull, id);
    auto r = read_doc_store_compressor(body);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->offset, 0x0102030405060708ull);
    EXPECT_EQ(r->compressor, static_cast<store::Compressor>(id));
    EXPECT_EQ(r->body.size(), 10u);
  }
}

TEST(DocStoreCompressorTest, Refusals) {
  // One byte less than the 24-byte trailer.
  std::vector<std::uint8_t> short_body(23, 0);
  auto r = read_doc_store_compressor(short_body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(r.error().message(), "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=23).");

  auto bad = store_body(0, 0, 4);
  r = read_doc_store_compressor(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message(), "unknown compressor id 4");

  // Exactly 24 bytes: the trailer alone is accepted and leaves an empty body.
  auto exact = store_body(0, 7, 1);
  r = read_doc_store_compressor(exact);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.empty());
}

}  // namespace
}  // namespace tessera::index
