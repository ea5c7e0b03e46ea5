// Emits the assembler block that links a binary file into .rodata under a symbol, for
// generated sources: the bytes never pass through the C++ compiler.
#pragma once

#include <string>
#include <string_view>

namespace trovia::context {

// A top-level __asm__ statement defining `symbol` as the first byte of `path` (aligned to 16).
inline std::string incbin_statement(std::string_view symbol, std::string_view path) {
  std::string s = "__asm__(\".section .rodata\\n\"\n        \".balign 16\\n\"\n        \".global ";
  s.append(symbol).append("\\n\"\n        \"");
  s.append(symbol).append(":\\n\"\n        \".incbin \\\"");
  s.append(path).append("\\\"\\n\"\n        \".previous\\n\");\n");
  s.append("extern \"C\" const unsigned char ").append(symbol).append("[];\n");
  return s;
}

}  // namespace trovia::context
