// The OAuth listener's reading of a request head: the first byte gives the length of the
// state the sign-in expects, taken from the bytes after it, and the rest is the head. A
// request taken for the redirect carries exactly that state and a code; the decoding of a
// query parameter never reads past its text.
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "src/oauth/redirect_listener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia::oauth;
  tessera::fuzz::FuzzInput in(data, size);
  const std::size_t state_size = in.take_u8() % 64;
  const auto state_bytes = in.take_bytes(state_size);
  const std::string state(state_bytes.begin(), state_bytes.end());
  const std::string_view head = in.rest_text();
  const RequestVerdict verdict = judge_request(head, state);
  if (verdict.kind == RequestVerdict::Kind::Redirect) {
    if (state.empty() || query_parameter(verdict.target, "state") != state) __builtin_trap();
    if (!query_parameter(verdict.target, "code")) __builtin_trap();
    if (!verdict.target.starts_with('/')) __builtin_trap();
  }
  if (verdict.kind == RequestVerdict::Kind::NotHttp && !verdict.target.empty()) __builtin_trap();
  (void)query_parameter(head, "code");
  return 0;
}
