/*
 * Decodes the arguments of four search commands, runs the matching query on the index store and
 * serializes what it found as the reply. A command returns at the first argument that fails to
 * decode, before it logs or queries. Two of them also need the result limit from the settings and
 * reply an error, without querying, when that lock is poisoned; the other two use the constants
 * below and touch no settings.
 */
#include "src/ui/search_commands.h"

#include <optional>

#include "src/idx_store/query/search_content.h"
#include "src/idx_store/query/search_files.h"
#include "src/idx_store/query/search_paginated.h"
#include "src/idx_store/query/search_paths.h"
#include "src/idx_store/utils/file_view.h"
#include "tessera/log/log.h"

namespace trovia::ui {

namespace query = idx_store::query;
using idx_store::utils::FileView;

namespace {

constexpr std::uint64_t kContentLimit = 50;
constexpr std::uint64_t kSuggestLimit = 20;

// The read guard is a local, so the settings lock is released on return and a long search does not
// hold up a command that changes settings. An empty result means the lock is poisoned, not that
// there is no limit.
std::optional<std::uint64_t> max_search_results(CommandEnv& env) {
  auto r = env.settings.lock().read();
  if (!r) return std::nullopt;
  return (**r).max_search_results;
}

// The array is opened and closed whatever the list holds, so a search without hits replies an
// empty array, not null.
CommandReply reply_views(const std::vector<FileView>& views) {
  tessera::json::Writer writer;
  writer.begin_array();
  for (const FileView& view : views) idx_store::utils::serialize_file_view(view, writer);
  writer.end_array();
  return writer.take();
}

// Moves the decoded value into `field`; false, with the rejection kept, when
// decoding failed.
template <typename T>
bool read_into(T& field, std::expected<T, CommandReply> value, std::optional<CommandReply>& rejected) {
  // Failure must both fill `rejected` and return false: search_local_paginated chains these calls
  // with &&, so the false stops the chain and later keys are not even decoded. The field keeps its
  // earlier value then.
  if (!value) {
    rejected = std::move(value.error());
    return false;
  }
  field = std::move(*value);
  return true;
}

}  // namespace

CommandReply search(CommandEnv& env, const Args& args) {
  auto kw = args.string("kw");
  if (!kw) return std::move(kw.error());
  auto is_dir = args.optional_boolean("isDirOpt");
  if (!is_dir) return std::move(is_dir.error());
  auto ext = args.optional_string("extOpt");
  if (!ext) return std::move(ext.error());

  LOG_INFO(kLogTarget, "search kw :{}", *kw);
  // Comes after the log line so that the log shows the empty keyword, and before the move into the
  // query.
  if (kw->empty()) kw->assign(1, '*');  // (a literal here trips a false g++ 12 -Wrestrict)
  const std::optional<std::uint64_t> limit = max_search_results(env);
  if (!limit) return reply_error(kPoisonedLockText);
  return idx_store::utils::serialize_search_result(
      query::search_files(env.index_store(), std::move(*kw), *limit, *is_dir, std::move(*ext)));
}

CommandReply search_content(CommandEnv& env, const Args& args) {
  auto kw = args.string("kw");
  if (!kw) return std::move(kw.error());
  LOG_INFO(kLogTarget, "search_content kw :{}", *kw);
  return reply_views(query::search_content(env.index_store(), std::move(*kw), kContentLimit));
}

CommandReply suggest(CommandEnv& env, const Args& args) {
  auto kw = args.string("kw");
  if (!kw) return std::move(kw.error());
  LOG_INFO(kLogTarget, "suggest kw :{}", *kw);
  return reply_views(query::search_paths(env.index_store(), std::move(*kw), kSuggestLimit));
}

CommandReply search_local_paginated(CommandEnv& env, const Args& args) {
  query::PagedSearchRequest r;
  std::optional<CommandReply> rejected;
  // In the order of the parameters: the first bad key rejects the call.
  const bool decoded =
      read_into(r.kw, args.string("kw"), rejected) && read_into(r.page_no, args.integer("pageNo"), rejected) &&
      read_into(r.page_size, args.integer("pageSize"), rejected) &&
      read_into(r.is_dir_opt, args.optional_boolean("isDirOpt"), rejected) &&
      read_into(r.ext_opt, args.optional_string("extOpt"), rejected) &&
      read_into(r.exclude_ext_opt, args.optional_string("excludeExtOpt"), rejected) &&
      read_into(r.modified_time_start, args.optional_integer("modifiedTimeStart"), rejected) &&
      read_into(r.modified_time_end, args.optional_integer("modifiedTimeEnd"), rejected) &&
      read_into(r.size_min, args.optional_integer("sizeMin"), rejected) &&
      read_into(r.size_max, args.optional_integer("sizeMax"), rejected) &&
      read_into(r.sort_field, args.optional_string("sortField"), rejected) &&
      read_into(r.sort_order, args.optional_string("sortOrder"), rejected);
  // `decoded` is false only after read_into has stored a rejection, so the optional holds a value
  // here.
  if (!decoded) return std::move(*rejected);

  // Has to stay ahead of the query call, which moves `r` away and leaves its strings unspecified.
  LOG_INFO(kLogTarget, "search_local_paginated kw:{}, page_no:{}, page_size:{}", r.kw, r.page_no, r.page_size);
  const std::optional<std::uint64_t> limit = max_search_results(env);
  if (!limit) return reply_error(kPoisonedLockText);
  return idx_store::utils::serialize_paged_search_result(
      query::search_paginated(env.index_store(), std::move(r), *limit));
}

}  // namespace trovia::ui
