/*
 * Turns a path into the two texts to be indexed, or into two empty ones. read_file_content filters
 * by kind first, opens the file once and passes that open file to document_text or read_text, so
 * the size tests and the read all concern the same file. Both helpers signal refusal and failure
 * alike with an empty string, which ends the work before any segmentation.
 */
#include "src/idx_store/content_extraction/read_file_content.h"

#include <algorithm>
#include <optional>

#include "src/idx_store/content_extraction/document_text.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/platform/file_io.h"
#include "src/user_setting/user_setting.h"
#include "src/utils/paths.h"
#include "tessera/json/utf8.h"

namespace trovia::idx_store::content_extraction {

namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  // Only ASCII letters change; the bytes of multi-byte UTF-8 characters pass through as they are.
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::uint64_t content_size_limit() {
  return user_setting::USER_SETTING.read()->max_read_content_file_size;
}

bool is_document(std::string_view lower_extension) {
  return lower_extension == "docx" || lower_extension == "xlsx" || lower_extension == "pptx" ||
         lower_extension == "pdf";
}

bool is_plain_text(std::string_view lower_extension, std::string_view path) {
  if (std::find(PLAIN_TEXT_EXTENSIONS.begin(), PLAIN_TEXT_EXTENSIONS.end(), lower_extension) !=
      PLAIN_TEXT_EXTENSIONS.end())
    return true;
  // Lets in files without a listed extension: "INSTALL.old" becomes "install.old", which holds
  // "install".
  const std::string name = lowercase(trovia::utils::path_file_name(path));
  return std::any_of(PLAIN_TEXT_NAME_MARKERS.begin(), PLAIN_TEXT_NAME_MARKERS.end(),
                     [&](std::string_view marker) { return name.find(marker) != std::string::npos; });
}

std::string read_text(const platform::RegularFile& file) {
  if (file.size() > content_size_limit() || file.size() > kMaxWholeFileBytes) return {};
  auto bytes = file.read_all(kMaxWholeFileBytes);
  if (!bytes || !tessera::json::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

std::string document_text(const platform::RegularFile& file, const std::string& path,
                          std::string_view lower_extension) {
  if (file.size() > content_size_limit()) return {};
  ExtractionOptions options;
  // Unpacked text can be far larger than its package: a content limit of 2 MiB gives a member
  // limit of 128 MiB.
  options.member_limit = member_limit_for(content_size_limit());
  return extract_document_text(file, path, lower_extension, options);
}

}  // namespace

bool is_readable_kind(std::string_view extension, std::string_view path) {
  const std::string lower = lowercase(extension);
  return is_document(lower) || is_plain_text(lower, path);
}

FileContent read_file_content(const tokenization::Segmenter& segmenter, const std::string& path,
                              std::string_view extension, bool is_dir, std::uint64_t max_size, bool read_contents) {
  if (is_dir || !read_contents) return {};
  if (!is_readable_kind(extension, path)) return {};
  const std::string lower = lowercase(extension);
  const bool document = is_document(lower);
  // Only a regular file reached without a link below its drive root is read: a
  // folder, a FIFO, a device or a link (to anywhere) gives no text.
  auto file = platform::RegularFile::open(path);
  // This limit and the settings' one must both hold: with 10 MiB here and 5 MiB there, a 7 MiB
  // file is opened but then refused by the helper.
  if (!file || file->size() > max_size) return {};
  std::string text = document ? document_text(*file, path, lower) : read_text(*file);
  if (text.empty()) return {};
  // Must run before text is moved into the result below.
  std::string normalized = tokenization::normalize_index_text(segmenter, text);
  return FileContent{std::move(normalized), std::move(text)};
}

}  // namespace trovia::idx_store::content_extraction
