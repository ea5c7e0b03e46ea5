// The XML reader of Office parts: any text gives events until Eof or an error,
// each event a part of the text, never more events than bytes; the attributes of
// every tag are walked and every text run and attribute value is unescaped.
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "src/idx_store/content_extraction/xml_reader.h"

namespace {

bool inside(std::string_view part, std::string_view text) {
  return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia::idx_store::content_extraction;
  const tessera::fuzz::FuzzInput in(data, size);
  const std::string_view text = in.rest_text();
  XmlReader reader(text);
  for (std::size_t events = 0;; ++events) {
    if (events > text.size() + 1) __builtin_trap();  // every event but Eof reads at least one byte
    auto event = reader.next();
    if (!event) {
      if (reader.next()) __builtin_trap();  // a failed reader stays failed
      break;
    }
    if (event->kind == XmlEventKind::Eof) break;
    if (!inside(event->name, text) || !inside(event->content, text)) __builtin_trap();
    if (event->kind == XmlEventKind::Text) (void)xml_unescape(event->content);
    if (event->kind == XmlEventKind::Start || event->kind == XmlEventKind::Empty) {
      XmlAttributes attributes(event->content);
      XmlAttribute attribute;
      for (std::size_t n = 0; attributes.next(attribute); ++n) {
        if (n > event->content.size()) __builtin_trap();
        (void)xml_unescape(attribute.value);
      }
    }
  }
  return 0;
}
