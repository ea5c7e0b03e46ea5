/*
 * Builds the shared field list behind a schema and answers lookups by name or number. The builder
 * fills entries and name map together, then finish() moves both into an immutable block that every
 * copy of the schema points to.
 */
#include "tessera/schema/schema.h"

#include <algorithm>

#include <fmt/format.h>

#include "tessera/core/poison_lock.h"

namespace tessera::schema {

// Even a schema without fields gets a block, because the methods dereference inner_ without a null
// check.
Schema::Schema() : inner_(std::make_shared<const Inner>()) {}

std::optional<Field> Schema::field_by_name(std::string_view name) const {
  auto it = inner_->names.find(name);
  if (it == inner_->names.end()) return std::nullopt;
  return it->second;
}

const FieldEntry& Schema::entry_of(Field field) const {
  if (field.value >= inner_->entries.size())
    core::abort_with(fmt::format("Field({}) is not a field of this schema ({} fields)", field.value,
                                 inner_->entries.size()));
  return inner_->entries[field.value];
}

// The pointers refer to the shared entries, so they stay valid only while some copy of this schema
// is alive.
std::vector<std::pair<Field, const FieldEntry*>> Schema::entries() const {
  std::vector<std::pair<Field, const FieldEntry*>> out;
  out.reserve(inner_->entries.size());
  for (std::size_t i = 0; i < inner_->entries.size(); ++i)
    out.emplace_back(Field(static_cast<std::uint32_t>(i)), &inner_->entries[i]);
  return out;
}

bool operator==(const Schema& a, const Schema& b) {
  return a.inner_ == b.inner_ || a.inner_->entries == b.inner_->entries;
}

Field SchemaBuilder::append_field(FieldEntry entry) {
  const Field field(static_cast<std::uint32_t>(inner_.entries.size()));
  // Copied before the entry is moved from on the next line.
  std::string name = entry.name;
  inner_.entries.push_back(std::move(entry));
  // With two entries named "a" as fields 0 and 1, lookup by name gives 1, while entry_of still
  // reaches both.
  inner_.names.insert_or_assign(std::move(name), field);
  return field;
}

Result<Field> SchemaBuilder::append_text_field(std::string_view name, TextOptions options) {
  auto entry = TESSERA_TRY(FieldEntry::text_entry(name, std::move(options)));
  return append_field(std::move(entry));
}

Schema SchemaBuilder::finish() && { return Schema(std::make_shared<const Schema::Inner>(std::move(inner_))); }

std::vector<std::string> field_name_set(const Schema& schema) {
  std::vector<std::string> names;
  names.reserve(schema.num_fields());
  for (const FieldEntry& e : schema.field_entries()) names.push_back(e.name);
  // Sorting must come first, as std::unique drops only adjacent duplicates.
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace tessera::schema
