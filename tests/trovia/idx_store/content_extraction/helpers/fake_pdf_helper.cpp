// Stands in for trovia-pdf-text in tests. Its input says what it does:
//   "abort"  stops with SIGABRT          "hang"  sleeps and never answers
//   "fail"   exits 2 with a message      "grow"  allocates until its limit stops it
//   other    echoes the input back and exits 0
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main() {
  std::string input;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0) input.append(buffer, static_cast<std::size_t>(n));
  if (input == "abort") std::abort();
  if (input == "hang") {
    for (;;) ::pause();
  }
  if (input == "fail") {
    std::fputs("not a readable PDF document", stderr);
    return 2;
  }
  if (input == "grow") {
    std::vector<char*> blocks;
    for (;;) {
      char* block = static_cast<char*>(std::malloc(16 << 20));
      if (block == nullptr) return 3;
      // The limit is on address space, so touching one page per block is enough to
      // show the allocation is real without the time of filling 256 MiB.
      std::memset(block, 1, 4096);
      blocks.push_back(block);
    }
  }
  std::fwrite(input.data(), 1, input.size(), stdout);
  return 0;
}
