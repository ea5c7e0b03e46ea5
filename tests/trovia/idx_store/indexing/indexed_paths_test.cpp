#include "src/idx_store/indexing/indexed_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/mod/index_path.h"
#include "tests/trovia/idx_store/store_fixture.h"

namespace trovia::idx_store {
namespace {

using Listing = std::vector<std::pair<std::string, bool>>;

// What reading every stored document gives: the live documents at or below
// `folder`, in segment order, each with whether the folder term holds it.
Listing from_stored_documents(IndexStore& store, std::string base) {
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  const std::string below = base == "/" ? "/" : base + "/";
  auto searcher = acquire_searcher(store);
  tessera::query::TermQuery folders(tessera::schema::term_from_field_bytes(store.is_dir_field, field_bytes("1")),
                                    tessera::schema::IndexRecordOption::Basic);
  auto hits = searcher->search(folders, tessera::collector::TopScoreCollector::with_limit(10'000));
  tessera::testing::require_set_up(hits);
  std::set<std::pair<std::uint32_t, std::uint32_t>> folder_docs;
  for (const auto& hit : *hits) folder_docs.insert({hit.address.segment_ord, hit.address.doc_id});
  Listing out;
  const auto& segments = searcher->segment_readers();
  for (std::uint32_t ord = 0; ord < segments.size(); ++ord) {
    for (std::uint32_t doc = 0; doc < segments[ord]->max_doc(); ++doc) {
      if (segments[ord]->is_deleted(doc)) continue;
      auto stored = searcher->doc(tessera::reader::DocAddress{ord, doc});
      tessera::testing::require_set_up(stored);
      const std::vector<std::uint8_t>* bytes = stored->get_first(store.path_field)->as_bytes();
      std::string path(bytes->begin(), bytes->end());
      if (path == base || path.starts_with(below)) out.emplace_back(std::move(path), folder_docs.contains({ord, doc}));
    }
  }
  return out;
}

// By path, documents of one path kept in the order listed (the last one is the
// one a reader of the listing believes).
Listing by_path(Listing listing) {
  std::stable_sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return listing;
}

Listing listed(IndexStore& store, std::string_view folder) {
  Listing out;
  for (IndexedEntry& e : indexed_entries_below(store, folder)) out.emplace_back(std::move(e.path), e.is_dir);
  return by_path(std::move(out));
}

void add(IndexStore& store, std::vector<std::pair<std::string, bool>> entries) {
  std::vector<FileEntry> batch;
  for (auto& [path, is_dir] : entries) {
    const std::string name = path.substr(path.rfind('/') + 1);
    batch.push_back(FileEntry{name, path, is_dir, is_dir ? "" : "txt"});
  }
  quick_add_document(store, std::move(batch));
}

// Several segments, deletes, a rename of a folder and of a file, a path held
// twice as a file then as a folder, names that are not UTF-8 and neighbours
// that share a folder's prefix without being below it.
TEST(IndexedPaths, ListsWhatTheStoredDocumentsHold) {
  testing::StoreFixture fixture;
  IndexStore& store = fixture.store();
  const std::string latin1 = "/home/u/caf\xe9.txt";
  const std::string cut = "/home/u/docs/\xff\xfe-report";
  add(store, {{"/home", true}, {"/home/u", true}, {"/home/u/docs", true}, {"/home/u/docs/a.txt", false},
              {"/home/u/docs/b.txt", false}, {"/home/u/docs.txt", false}, {"/home/u/docs0", true},
              {"/home/u/docs-old", true}, {latin1, false}, {"/home/u/old", true}, {"/home/u/old/x.txt", false},
              {"/home/u/twice", false}, {"/homeless", true}});
  commit_index(store);
  add(store, {{cut, false}, {"/home/u/docs/sub", true}, {"/home/u/docs/sub/c.txt", false}});
  delete_document_by_path(store.writer, store.path_field, "/home/u/docs/b.txt");
  commit_index(store);
  // Renames: a folder and its child, then a file, each deleted and added anew.
  for (const std::string gone : {"/home/u/old", "/home/u/old/x.txt", "/home/u/docs/a.txt"})
    delete_document_by_path(store.writer, store.path_field, gone);
  add(store, {{"/home/u/new", true}, {"/home/u/new/x.txt", false}, {"/home/u/docs/renamed.txt", false},
              {"/home/u/twice", true}});
  commit_index(store);
  ASSERT_GE(acquire_searcher(store)->segment_readers().size(), 2u) << "the fixture must span segments";

  for (const std::string folder : {"/", "/home", "/home/", "/home/u/docs", "/home/u/docs/sub/c.txt", "/home/u/old",
                                   "/home/u/caf\xe9.txt", "/nowhere"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(listed(store, folder), by_path(from_stored_documents(store, folder)));
  }
  const Listing docs = listed(store, "/home/u/docs");
  const Listing want = {{"/home/u/docs", true},
                        {"/home/u/docs/renamed.txt", false},
                        {"/home/u/docs/sub", true},
                        {"/home/u/docs/sub/c.txt", false},
                        {cut, false}};
  EXPECT_EQ(docs, by_path(want));
  const Listing home = listed(store, "/home/u");
  EXPECT_FALSE(std::ranges::any_of(home, [](const auto& e) { return e.first.starts_with("/home/u/old"); }));
  const Listing twice = {{"/home/u/twice", false}, {"/home/u/twice", true}};
  Listing held_twice;
  std::ranges::copy_if(home, std::back_inserter(held_twice), [](const auto& e) { return e.first == "/home/u/twice"; });
  EXPECT_EQ(held_twice, twice);
}

}  // namespace
}  // namespace trovia::idx_store
