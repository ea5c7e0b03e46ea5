// The paths the committed index holds at or below a folder, read from the term
// dictionary of the path field: the catch-up pass at each start lists a whole
// drive this way without faulting in a single stored document.
//
// Threads: any; the listing holds a searcher lease of the store's current view.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/idx_store/mod/index_store.h"

namespace trovia::idx_store {

// One live document: its normalised path and whether it is a folder.
struct IndexedEntry {
  std::string path;
  bool is_dir = false;
};

// The live documents of the reader's current view at or below `folder`
// (normalised as paths are), one entry per document: a path held by two
// documents comes twice, in segment order. No particular order otherwise. A
// segment that cannot be read is logged ("列出 {} 下的索引路径失败: {}"), reported
// when it is damage, and left out whole.
std::vector<IndexedEntry> indexed_entries_below(IndexStore& store, std::string_view folder);

}  // namespace trovia::idx_store
