// The log server's reply text: a body decoded by the charset its Content-Type
// names, whole or cut short, is always well-formed UTF-8.
#include "fuzz/fuzz_input.h"
#include "src/ui/http_form.h"
#include "tessera/json/utf8.h"

// Input: a flags byte (bit 0: the body was cut short), the length of the
// Content-Type value, that value, then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessera::fuzz::FuzzInput in(data, size);
  const bool complete = (in.take_u8() & 1) == 0;
  const auto type = in.take_bytes(in.take_u8());
  const std::string_view content_type(reinterpret_cast<const char*>(type.data()), type.size());
  const std::string text = trovia::ui::decode_body_text(in.rest_text(), content_type, complete);
  if (!tessera::json::is_valid_utf8(text)) __builtin_trap();
  return 0;
}
