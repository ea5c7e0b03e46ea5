// Text extraction from Office packages: the first byte picks DOCX, XLSX or PPTX,
// the rest is the file (a zip package, or anything). Whatever the file holds, the
// extraction ends with a text or with an empty one and a warning, within the
// member limit (1 MiB here, so that inflating stays quick). The file is written to
// one path per process.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "src/idx_store/content_extraction/document_text.h"
#include "tessera/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia::idx_store::content_extraction;
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("trovia-fuzz-ooxml-" + std::to_string(::getpid()))).string();
  static const ExtractionOptions options = [] {
    ExtractionOptions o;
    o.member_limit = std::uint64_t{1} << 20;
    return o;
  }();
  tessera::fuzz::FuzzInput in(data, size);
  static constexpr const char* kinds[] = {"docx", "xlsx", "pptx"};
  const char* kind = kinds[in.take_u8() % 3];
  const auto file = in.rest_text();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(file.size()));
  // The warnings of damaged files would fill the log: they are caught and dropped.
  tessera::log::ScopedCapture quiet(tessera::log::Level::Warn);
  (void)extract_document_text(path, kind, options);
  return 0;
}
