// The commands of the crawl: starting the indexing run once the front end is
// ready (`start_indexing`), the full reindex (`reindex`) and the progress
// (`walk_metrics`).
//
//   start_indexing  the first call of the process sets INDEXING_STARTED (under
//                   its lock), logs "Frontend ready, starting indexing...",
//                   starts CommandEnv::indexing_run on a detached thread and
//                   replies null at once; every later call logs "Indexing
//                   already started, skipping..." and starts nothing, also after
//                   a reindex.
//   reindex         CommandEnv::reindex_run (reindex_with_events) with the
//                   application's events, on the command's thread: replies null once the index is cleared and
//                   the rebuild thread started ("reindex_started",
//                   "index_cleared", later "reindex_completed").
//   walk_metrics    read_walk_metrics over CommandEnv::walk_progress and the
//                   document count of CommandEnv::index_store:
//                   {"percent":40,"total_files":1200,"indexed_files":480}
// start_indexing and reindex refuse (kNeedsRunningProgramText) in a process that
// ends with its reply (CommandEnv::outlives_reply), where their threads would be
// cut off.
#pragma once

#include <string_view>

#include "src/ui/command.h"

namespace trovia::ui {

inline constexpr std::string_view kNeedsRunningProgramText =
    "this command starts work that goes on after its reply: run it in the running trovia, not through --invoke";

CommandReply start_indexing(CommandEnv& env, const Args& args);
CommandReply reindex(CommandEnv& env, const Args& args);
CommandReply walk_metrics(CommandEnv& env, const Args& args);

}  // namespace trovia::ui
