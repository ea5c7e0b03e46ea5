// The diagnostic text form shared by every engine type.
//
// A value prints as its name, then positional fields in parentheses or named
// fields in braces, each field by its own diagnostic form:
//
//   IndexAlreadyExists
//   FileDoesNotExist("/idx/a.del")
//   IoError { io_error: Custom { kind: NotFound, error: "gone" }, filepath: "a" }
//   LockFailure(LockBusy, None)
//
// Texts and paths are quoted with backslash, double quote and control characters
// escaped; an optional value is `None` or `Some(x)`; lists are `[a, b]`.
//
// A type takes part by offering `void debug_to(std::string& out) const` (or
// `std::string debug() const`); `append_debug` and `to_debug_string` then print it
// wherever it is nested.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace tessera::core {

// Appends `text` in double quotes, escaping `\`, `"` and control characters (C0,
// DEL and the C1 range U+0080 to U+009F, as \u{..} where no shorter form exists);
// bytes that are not valid UTF-8 are shown as \xNN.
void append_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);
// The same; call it qualified (`core::quoted`) so std::quoted is not found instead.
inline std::string quoted(std::string_view text) { return debug_quoted(text); }

// Text already in its diagnostic form, inserted as it stands.
struct Raw {
  std::string_view text;
};

template <typename T>
concept HasDebugTo = requires(const T& v, std::string& out) { v.debug_to(out); };
template <typename T>
concept HasDebug = requires(const T& v) {
  { v.debug() } -> std::convertible_to<std::string>;
};

template <typename T>
void append_debug(std::string& out, const T& value);

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
}  // namespace detail

template <typename T>
void append_debug(std::string& out, const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (HasDebugTo<U>) {
    value.debug_to(out);
  } else if constexpr (HasDebug<U>) {
    out += value.debug();
  } else if constexpr (std::is_same_v<U, Raw>) {
    out += value.text;
  } else if constexpr (std::is_same_v<U, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<U>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    append_quoted(out, std::string_view(value));
  } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
    append_quoted(out, value.native());
  } else if constexpr (detail::IsOptional<U>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_debug(out, *value);
      out += ')';
    }
  } else if constexpr (detail::IsSharedPtr<U>::value) {
    append_debug(out, *value);
  } else if constexpr (detail::IsVector<U>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, item);
    }
    out += ']';
  } else {
    static_assert(sizeof(U) == 0, "type has no diagnostic form");
  }
}

template <typename T>
std::string to_debug_string(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// Name(a, b): positional fields.
class DebugTuple {
 public:
  DebugTuple(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <typename T>
  DebugTuple& field(const T& value) {
    out_ += fields_ == 0 ? "(" : ", ";
    ++fields_;
    append_debug(out_, value);
    return *this;
  }
  void finish() {
    if (fields_ > 0) out_ += ')';
  }

 private:
  std::string& out_;
  int fields_ = 0;
};

// Name { a: 1, b: "x" }: named fields.
class DebugStruct {
 public:
  DebugStruct(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <typename T>
  DebugStruct& field(std::string_view name, const T& value) {
    out_ += fields_ == 0 ? " { " : ", ";
    ++fields_;
    out_ += name;
    out_ += ": ";
    append_debug(out_, value);
    return *this;
  }
  void finish() {
    if (fields_ > 0) out_ += " }";
  }

 private:
  std::string& out_;
  int fields_ = 0;
};

inline DebugTuple debug_tuple(std::string& out, std::string_view name) { return DebugTuple(out, name); }
inline DebugStruct debug_struct(std::string& out, std::string_view name) { return DebugStruct(out, name); }

}  // namespace tessera::core
