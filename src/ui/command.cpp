/*
 * Decodes the arguments of a command invocation, builds its JSON reply and supplies the
 * process-wide objects that command bodies work on. A body asks Args for a key; the required
 * readers build on the optional or the bounded one, and every lookup ends in find. A failed read
 * already carries the finished rejection, so the body can return it as its own reply.
 * app_command_env builds one shared environment on first use, and save_settings writes out
 * settings whose lock the caller already holds.
 */
#include "src/ui/command.h"

#include <stdexcept>

#include <fmt/format.h>

#include "src/idx_store/init/index_store_global.h"
#include "src/platform/credential_store.h"
#include "src/utils/paths.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tessera/json/writer.h"
#include "tessera/log/log.h"

namespace trovia::ui {

namespace json = tessera::json;

CommandReply reply_json(const json::Value& value) { return json::to_string(value); }

CommandReply reply_null() { return std::string("null"); }

// Quotes and escapes the text, so a rejection is JSON just as a result is: the text a "b" goes out
// as "a \"b\"".
CommandReply reply_error(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return std::unexpected(std::move(out));
}

namespace {

std::string_view kind_text(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "a boolean";
    case json::Kind::U64: return "an integer";
    case json::Kind::I64: return "a negative integer";
    case json::Kind::F64: return "a number with a fraction or exponent";
    case json::Kind::String: return "a string";
    case json::Kind::Array: return "an array";
    case json::Kind::Object: return "an object";
  }
  // Reached only if kind() returns a value outside the enumerators listed above.
  return "a value";
}

}  // namespace

// Folds three cases into a null pointer: arguments that are no object, an absent key and an
// explicit JSON null. The readers therefore treat {"key": null} exactly like {}.
const json::Value* Args::find(std::string_view key) const {
  const json::Value* v = value_.is_object() ? value_.find(key) : nullptr;
  return v != nullptr && !v->is_null() ? v : nullptr;
}

CommandReply Args::invalid(std::string_view key, std::string_view reason) const {
  return reply_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// The result of optional_string has two layers: the outer expected fails on a wrong type, the
// inner optional is empty when the key is not given. Both must be tested before the double
// dereference.
std::expected<std::string, CommandReply> Args::string(std::string_view key) const {
  auto v = optional_string(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return std::move(**v);
}

std::expected<bool, CommandReply> Args::boolean(std::string_view key) const {
  auto v = optional_boolean(key);
  if (!v) return std::unexpected(std::move(v.error()));
  // Tests whether a value was given, not what it is: a sent false passes this line and is returned
  // as false.
  if (!*v) return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return **v;
}

std::expected<std::uint64_t, CommandReply> Args::integer_at_most(std::string_view key, std::uint64_t max,
                                                                 std::string_view expected) const {
  const json::Value* v = find(key);
  if (v == nullptr) return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  // The kind is checked before as_u64 is called. With a max of 255, -1 (I64) and 1.0 (F64) stop
  // here, 256 stops at the range check below, and 255 is accepted.
  if (v->kind() != json::Kind::U64) {
    return std::unexpected(invalid(key, fmt::format("expected {}, got {}", expected, kind_text(*v))));
  }
  if (v->as_u64() > max) {
    return std::unexpected(invalid(key, fmt::format("expected {}, got {}", expected, v->as_u64())));
  }
  return v->as_u64();
}

std::expected<std::uint64_t, CommandReply> Args::integer(std::string_view key) const {
  return integer_at_most(key, UINT64_MAX, "an integer from 0 to 18446744073709551615");
}

std::expected<std::uint8_t, CommandReply> Args::integer_u8(std::string_view key) const {
  auto v = integer_at_most(key, 255, "an integer from 0 to 255");
  if (!v) return std::unexpected(std::move(v.error()));
  // The cast loses nothing, because integer_at_most has already refused values above 255.
  return static_cast<std::uint8_t>(*v);
}

std::expected<std::optional<std::string>, CommandReply> Args::optional_string(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(key, fmt::format("expected a string, got {}", kind_text(*v))));
  return std::optional<std::string>(v->str());
}

std::expected<std::optional<std::uint64_t>, CommandReply> Args::optional_integer(std::string_view key) const {
  // Absence is settled first, so the call to integer below can fail only for a value of the wrong
  // kind, and that rejection is passed on.
  if (find(key) == nullptr) return std::optional<std::uint64_t>();
  auto v = integer(key);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::uint64_t>(*v);
}

std::expected<std::optional<bool>, CommandReply> Args::optional_boolean(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr) return std::optional<bool>();
  if (!v->is_bool()) return std::unexpected(invalid(key, fmt::format("expected a boolean, got {}", kind_text(*v))));
  return std::optional<bool>(v->as_bool());
}

idx_store::IndexStore& process_index_store() {
  // A command that cannot open the index (another process holds its writer lock)
  // fails with the reason; the dispatcher replies it as the command's error.
  auto store = idx_store::INDEX_STORE.try_get();
  if (!store) throw std::runtime_error(store.error());
  return **store;
}

walk_metrics::LazyWalkMetrics* process_walk_metrics() { return &walk_metrics::WALK_METRICS; }

CommandEnv& app_command_env() {
  // Never destroyed: command tasks may still run while the process exits.
  static CommandEnv* env = [] {
    // The static's initializer runs once even if several threads arrive together, and app_dir is
    // filled in before the pointer is returned to them. The app member is still null at this
    // point.
    auto* e = new CommandEnv(user_setting::USER_SETTING,
                             std::make_shared<platform::TimeLimitedCredentialStore>(
                                 platform::system_credential_store(), std::chrono::seconds(5)));
    e->app_dir = utils::app_data_dir();
    return e;
  }();
  return *env;
}

user_setting::SaveResult save_settings(CommandEnv& env, const user_setting::UserSetting& setting) {
  auto saved = user_setting::save_user_setting_to(setting, env.settings.path());
  if (!saved) LOG_ERROR(kLogTarget, "save user setting failed: {}", saved.error());
  return saved;
}

}  // namespace trovia::ui
