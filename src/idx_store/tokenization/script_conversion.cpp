#include "src/idx_store/tokenization/script_conversion.h"

#include <opencc.h>

#include <exception>
#include <memory>

#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

namespace trovia::idx_store::tokenization {

namespace {

constexpr std::string_view kTarget = "trovia::idx_store";

// One OpenCC converter, or none when it could not be built.
class Converter {
 public:
  explicit Converter(const char* config) {
    const std::string path = std::string(TROVIA_OPENCC_DIR) + "/" + config;
    try {
      converter_ = std::make_unique<opencc::SimpleConverter>(path);
    } catch (const std::exception& e) {
      LOG_ERROR(kTarget, "繁简转换器创建失败 {}: {}", path, e.what());
    }
  }

  std::string convert(std::string_view text) const {
    if (converter_ == nullptr || text.empty()) return std::string(text);
    std::string valid;
    if (!tessera::json::is_valid_utf8(text)) {
      valid = tessera::json::replace_invalid_utf8(text);
      text = valid;
    }
    // OpenCC stops at a NUL byte: convert the pieces between NULs one by one.
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t nul = text.find('\0', start);
      std::size_t end = nul == std::string_view::npos ? text.size() : nul;
      if (end > start) out += convert_piece(text.substr(start, end - start));
      if (nul == std::string_view::npos) break;
      out.push_back('\0');
      start = nul + 1;
    }
    return out;
  }

 private:
  std::string convert_piece(std::string_view piece) const {
    try {
      return converter_->Convert(piece.data(), piece.size());
    } catch (const std::exception& e) {
      LOG_ERROR(kTarget, "繁简转换失败: {}", e.what());
      return std::string(piece);
    }
  }

  std::unique_ptr<opencc::SimpleConverter> converter_;
};

}  // namespace

std::string to_simplified(std::string_view text) {
  static const Converter converter("t2s.json");
  return converter.convert(text);
}

std::string to_traditional(std::string_view text) {
  static const Converter converter("s2t.json");
  return converter.convert(text);
}

}  // namespace trovia::idx_store::tokenization
