// trovia-pdf-text: the helper process that turns a PDF into text.
//
// Reads the whole PDF from standard input and writes its text, UTF-8, to
// standard output: the pages in order, each page's text followed by a line feed.
// Exit status 0 on success; 2 with a message on standard error when the bytes
// are not a PDF it can read. Before reading, it confines itself
// (src/platform/confinement.h: an allow-list of system calls, files opened only
// for reading and only beneath poppler's data folder); the
// program that starts it gives it an empty environment and no descriptor but
// its three pipes, and sets its memory and CPU limits and a wall-clock
// deadline: whatever a damaged file does to the parser here ends only this
// process and reaches nothing else.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/confinement.h"

namespace {

// The encodings, character maps and glyph names poppler reads while it extracts
// text (poppler-data), the one folder the helper may read.
constexpr std::string_view kPopplerData[] = {"/usr/share/poppler"};

void ignore_poppler_message(const std::string&, void*) {}

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(1, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int fail(const char* message) {
  std::fprintf(stderr, "%s", message);
  return 2;
}

}  // namespace

int main() {
  // poppler-cpp turns each page's text from UTF-8 into UTF-16 through iconv, whose
  // converter glibc loads from its module folder on first use. It is loaded here,
  // while files may still be read and code mapped, and kept loaded by this open
  // descriptor for the rest of the run.
  const iconv_t converter = ::iconv_open("UTF-16LE", "UTF-8");
  if (!trovia::platform::confine_helper_process(kPopplerData)) return fail("the helper cannot confine itself");
  poppler::set_debug_error_function(ignore_poppler_message, nullptr);
  std::vector<char> pdf;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the PDF from standard input");
    if (n == 0) break;
    pdf.insert(pdf.end(), buffer, buffer + n);
  }
  if (pdf.size() > 0x7FFFFFFF) return fail("the PDF is larger than 2 GiB");
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!document) return fail("not a readable PDF document");
  if (document->is_locked()) return fail("the PDF document is encrypted");
  const int pages = document->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    poppler::byte_array text = page->text().to_utf8();
    text.push_back('\n');
    if (!write_all(text.data(), text.size())) return fail("cannot write the text");
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) ::iconv_close(converter);
  return 0;
}
