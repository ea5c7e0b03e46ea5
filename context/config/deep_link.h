// Recognising a start of the program by a link of its own scheme, as the deep-link plugin
// does with the configured schemes:
//
//   arguments (program path excluded)          result
//   ["trovia://oauth/callback?code=a&state=b"]  that URL
//   ["TROVIA://oauth/callback"]                 that URL (schemes compare without case)
//   ["trovia://a", "trovia://b"]                nothing: only a single argument counts
//   ["https://example.com/"]                    nothing: another scheme
//   ["trovia://[oauth/callback"], ["trovia"]    nothing: not a URL
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trovia::context {

// Whether `text` is an absolute URL: a scheme (a letter, then letters, digits, "+", "-", "."),
// ":", and a rest without blanks or controls, whose percent signs start two hex digits and
// whose authority (after "//") has a well-formed host.
bool is_absolute_url(std::string_view text);

// The lowercase scheme of an absolute URL.
std::string url_scheme(std::string_view url);

std::optional<std::string> recognise_deep_link(std::span<const std::string> args,
                                               std::span<const std::string_view> schemes);

}  // namespace trovia::context
