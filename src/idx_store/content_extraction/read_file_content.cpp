#include "src/idx_store/content_extraction/read_file_content.h"

#include <algorithm>
#include <optional>

#include "src/idx_store/content_extraction/document_text.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/platform/file_io.h"
#include "src/platform/file_metadata.h"
#include "src/user_setting/user_setting.h"
#include "tessera/json/utf8.h"

namespace trovia::idx_store::content_extraction {

namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::uint64_t content_size_limit() {
  return user_setting::USER_SETTING.read()->max_read_content_file_size;
}

// The second size test: passes when the metadata cannot be read any more.
bool within_setting_limit(const std::string& path) {
  const std::optional<platform::PathSize> size = platform::path_size(path);
  return !size || size->size <= content_size_limit();
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_plain_text(std::string_view lower_extension, std::string_view path) {
  if (std::find(PLAIN_TEXT_EXTENSIONS.begin(), PLAIN_TEXT_EXTENSIONS.end(), lower_extension) !=
      PLAIN_TEXT_EXTENSIONS.end())
    return true;
  const std::string name = lowercase(file_name_of(path));
  return std::any_of(PLAIN_TEXT_NAME_MARKERS.begin(), PLAIN_TEXT_NAME_MARKERS.end(),
                     [&](std::string_view marker) { return name.find(marker) != std::string::npos; });
}

std::string read_text(const std::string& path) {
  const std::optional<platform::PathSize> size = platform::path_size(path);
  if (size && (size->size > content_size_limit() || size->size > kMaxWholeFileBytes)) return {};
  std::optional<std::string> bytes = platform::read_file(path, kMaxWholeFileBytes);
  if (!bytes || !tessera::json::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

std::string document_text(const std::string& path, std::string_view lower_extension) {
  if (!within_setting_limit(path)) return {};
  ExtractionOptions options;
  options.member_limit = member_limit_for(content_size_limit());
  return extract_document_text(path, lower_extension, options);
}

}  // namespace

FileContent read_file_content(const tokenization::Segmenter& segmenter, const std::string& path,
                              std::string_view extension, bool is_dir, std::uint64_t max_size, bool read_contents) {
  if (is_dir || !read_contents) return {};
  const std::optional<platform::PathSize> size = platform::path_size(path);
  if (!size || size->size > max_size) return {};

  std::string text;
  const std::string lower = lowercase(extension);
  if (size->is_dir) {
    // nothing to read
  } else if (lower == "docx" || lower == "xlsx" || lower == "pptx" || lower == "pdf") {
    text = document_text(path, lower);
  } else if (is_plain_text(lower, path)) {
    text = read_text(path);
  }
  if (text.empty()) return {};
  std::string normalized = tokenization::normalize_index_text(segmenter, text);
  return FileContent{std::move(normalized), std::move(text)};
}

}  // namespace trovia::idx_store::content_extraction
