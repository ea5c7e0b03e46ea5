// The search commands: names and paths (`search`), contents (`search_content`),
// name suggestions (`suggest`) and the search page's paged search
// (`search_local_paginated`), over CommandEnv::index_store.
//
//   command                  log line (Info, trovia::ui)                 limit
//   search                   "search kw :{kw}"                           max_search_results
//   search_content           "search_content kw :{kw}"                   50
//   suggest                  "suggest kw :{kw}"                          20
//   search_local_paginated   "search_local_paginated kw:{kw}, page_no:{n}, page_size:{n}"
//                                                                        search_paginated's
// The line is written once the arguments are decoded, with the keyword as
// received. `search` searches "*" for an empty keyword (a blank one is passed
// as it is). The searches turn their failures into empty or shorter results, so
// each command replies a result; a poisoned settings lock is replied as
// kPoisonedLockText, as the settings commands do.
#pragma once

#include "src/ui/command.h"

namespace trovia::ui {

CommandReply search(CommandEnv& env, const Args& args);
CommandReply search_content(CommandEnv& env, const Args& args);
CommandReply suggest(CommandEnv& env, const Args& args);
CommandReply search_local_paginated(CommandEnv& env, const Args& args);

}  // namespace trovia::ui
