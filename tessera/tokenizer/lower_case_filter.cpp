#include "tessera/tokenizer/lower_case_filter.h"

#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {
namespace {

// Lowers ASCII letters in place up to the first non-ASCII byte; false when there
// is one (the prefix already lowered is left so: lowering it again changes nothing).
bool lower_ascii_in_place(std::string& text) {
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return false;
    if (b >= 'A' && b <= 'Z') c = static_cast<char>(b | 0x20);
  }
  return true;
}

class LowerCaseStream final : public FilterStream {
 public:
  explicit LowerCaseStream(BoxTokenStream inner) : FilterStream(std::move(inner)) { buffer_.reserve(100); }

  bool advance() override {
    if (!inner_->advance()) return false;
    std::string& text = inner_->token_mut().text;
    if (!lower_ascii_in_place(text)) {
      // The old text becomes the next work buffer, so both keep their capacity.
      buffer_.clear();
      unicode::append_lowercase(text, buffer_);
      text.swap(buffer_);
    }
    return true;
  }

 private:
  std::string buffer_;
};

}  // namespace

std::unique_ptr<TokenFilter> LowerCaseFilter::clone_boxed() const { return std::make_unique<LowerCaseFilter>(); }

BoxTokenStream LowerCaseFilter::transform(BoxTokenStream stream) const {
  if (stream->fold_lowercase()) return stream;
  return std::make_unique<LowerCaseStream>(std::move(stream));
}

}  // namespace tessera::tokenizer
