#include "src/platform/resident_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace trovia::platform {
namespace {

// This process's resident kibibytes of the mapping that starts at `start`
// (/proc/self/smaps).
long resident_kib(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  std::ostringstream want;
  want << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.find('-') != std::string::npos && line.find(':') > line.find(' ')) inside = line.starts_with(want.str());
    if (inside && line.starts_with("Rss:")) return std::stol(line.substr(4));
  }
  return -1;
}

// A read-only map of a file, as the program's built-in tables are: read through,
// then its inner pages dropped. The bytes read again are the file's, and the
// pages at either end that the range only partly covers stay.
TEST(ResidentPages, DroppedPagesOfReadOnlyDataGoAndReadBackTheSame) {
  tessera::testing::TempDir dir("trovia-resident");
  const std::string path = dir.sub("table");
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t size = static_cast<std::size_t>(page) * 64;
  {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + i / 4096));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  auto sum = [&] {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < size; ++i) total = total * 31 + bytes[i];
    return total;
  };
  const std::uint64_t first = sum();
  EXPECT_EQ(resident_kib(mapped), static_cast<long>(size / 1024));

  // From inside the first page to inside the last: 62 whole pages between.
  drop_read_only_pages(bytes + 1, bytes + size - 1);
  EXPECT_EQ(resident_kib(mapped), 2 * page / 1024);
  EXPECT_EQ(sum(), first);
  EXPECT_EQ(resident_kib(mapped), static_cast<long>(size / 1024));

  drop_read_only_pages(bytes + 1, bytes + page);  // no whole page: nothing
  EXPECT_EQ(resident_kib(mapped), static_cast<long>(size / 1024));
  ::munmap(mapped, size);
}

}  // namespace
}  // namespace trovia::platform
