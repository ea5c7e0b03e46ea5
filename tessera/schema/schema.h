// Schema: the fields that the documents of one index may carry.
//
// An immutable, shared handle over the entry list (an entry's position is its
// field number) and the name map (exact, case-sensitive names). Copies share the
// parts and may be read from any number of threads without locking.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/schema/field.h"
#include "tessera/schema/field_entry.h"

namespace tessera::schema {

class Schema {
 public:
  // A schema without fields.
  Schema();

  std::optional<Field> field_by_name(std::string_view name) const;
  // The entry of a field of this schema; a number past the last entry stops the
  // program (it is a broken invariant of the caller).
  const FieldEntry& entry_of(Field field) const;
  const std::string& field_name(Field field) const { return entry_of(field).name; }

  std::size_t num_fields() const noexcept { return inner_->entries.size(); }
  // The entries in increasing field number (an entry's index is its field number).
  std::span<const FieldEntry> field_entries() const noexcept { return inner_->entries; }
  // The pairs (field, entry) in increasing field number.
  std::vector<std::pair<Field, const FieldEntry*>> entries() const;

  // Same entries in the same order (the name map follows from them).
  friend bool operator==(const Schema& a, const Schema& b);

 private:
  friend class SchemaBuilder;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Inner {
    std::vector<FieldEntry> entries;
    std::unordered_map<std::string, Field, Hash, std::equal_to<>> names;
  };
  explicit Schema(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const Inner> inner_;
};

// Fills the parts of a Schema; one owner, consumed by finish().
class SchemaBuilder {
 public:
  SchemaBuilder() = default;

  // Appends the entry with the next number and maps its name to it, replacing an
  // earlier mapping of the same name (the older entry stays under its number).
  // Applies no name rule.
  Field append_field(FieldEntry entry);
  // The name rule applies: InvalidArgument, and the builder is unchanged.
  Result<Field> append_text_field(std::string_view name, TextOptions options);

  Schema finish() &&;

 private:
  Schema::Inner inner_;
};

// The names of all entries, sorted bytewise, each once.
std::vector<std::string> field_name_set(const Schema& schema);

}  // namespace tessera::schema
