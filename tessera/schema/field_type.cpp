/*
 * Gives kinds and options their JSON and debug names, and lets the four numeric kinds be built and
 * read through one function each. The variant index doubles as the number of the kind, so the
 * order of Storage, the Type values and the name table must stay in step.
 */
#include "tessera/schema/field_type.h"

#include "tessera/core/poison_lock.h"

namespace tessera::schema {

std::string_view json_name(IndexRecordOption option) noexcept {
  switch (option) {
    case IndexRecordOption::Basic:
      return "basic";
    case IndexRecordOption::Freq:
      return "freq";
    case IndexRecordOption::Position:
      return "position";
  }
  return "basic";
}

std::string_view json_name(Cardinality cardinality) noexcept {
  return cardinality == Cardinality::SingleValue ? "single" : "multi";
}

std::string_view debug_name(Cardinality cardinality) noexcept {
  return cardinality == Cardinality::SingleValue ? "SingleValue" : "MultiValues";
}

std::string_view json_name(Type type) noexcept {
  static constexpr std::string_view kNames[kNumTypes] = {"text",  "u64",   "i64",   "f64",
                                                         "date",  "facet", "bytes", "json_object"};
  const auto i = static_cast<std::size_t>(type);
  // A value outside the enum falls back to "text" instead of reading past the table.
  return i < kNumTypes ? kNames[i] : std::string_view("text");
}

FieldType FieldType::numeric(Type type, NumericOptions o) {
  switch (type) {
    case Type::U64:
      return u64(o);
    case Type::I64:
      return i64(o);
    case Type::F64:
      return f64(o);
    case Type::Date:
      return date(o);
    default:
      // Passing another kind is a caller's error and ends here, since no numeric record could be
      // stored for it.
      core::abort_with("FieldType::numeric needs a numeric kind");
  }
}

// Looks up by index because NumericOptions occurs four times in the variant, and std::get_if by
// type needs a type that occurs once.
const NumericOptions* FieldType::numeric_options() const noexcept {
  switch (options_.index()) {
    case 1:
      return std::get_if<1>(&options_);
    case 2:
      return std::get_if<2>(&options_);
    case 3:
      return std::get_if<3>(&options_);
    case 4:
      return std::get_if<4>(&options_);
    default:
      return nullptr;
  }
}

}  // namespace tessera::schema
