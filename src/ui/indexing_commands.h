// The commands of the crawl: its progress (`walk_metrics`).
//
// walk_metrics replies read_walk_metrics over CommandEnv::walk_progress and the
// document count of CommandEnv::index_store:
//   {"percent":40,"total_files":1200,"indexed_files":480}
#pragma once

#include "src/ui/command.h"

namespace trovia::ui {

CommandReply walk_metrics(CommandEnv& env, const Args& args);

}  // namespace trovia::ui
