/*
 * Tests how files become index documents and how those documents are replaced, deleted, committed
 * and rolled back. Most tests queue operations through the store's writer, commit, then look the
 * result up by path, since queued work shows only after a commit. Stored fields are read from the
 * document itself; the text and folder fields are not stored, so they are checked by term
 * searches. The settings and the REINDEXING flag are shared by the whole process and change what
 * the same call does, so the fixture puts them back after each test.
 */
#include "src/idx_store/indexing/file_documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/idx_store/tokenization/tokenization.h"
#include "src/user_setting/user_setting.h"
#include "tessera/log/log.h"
#include "tests/trovia/idx_store/store_fixture.h"

namespace trovia::idx_store {
namespace {

namespace fs = std::filesystem;
using content_queue::ContentQueueItem;
using testing::documents_of_path;
using testing::stored_text;

// Works from the destructor so that the values come back even when an ASSERT leaves a test early;
// otherwise a 64-byte limit set by one test would carry over into the next.
struct RestoreSettings {
  ~RestoreSettings() {
    auto setting = user_setting::USER_SETTING.write();
    setting->max_read_content_file_size = 262144;
    setting->index_file_content = true;
    REINDEXING.store(true);
  }
};

// Gives each test a store and a folder of real files. The lookups go through a searcher, so a test
// must commit before calling them.
class FileDocuments : public ::testing::Test {
 protected:
  IndexStore& store() { return fixture_.store(); }
  std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = files_.sub(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string folder(const std::string& name) {
    const std::string path = files_.sub(name);
    fs::create_directories(path);
    return path;
  }
  // The paths whose documents hold is_dir "1".
  std::set<std::string> folder_paths() {
    auto searcher = acquire_searcher(store());
    const std::string one = "1";
    // The flag is indexed as the single byte "1", so the term is built from bytes and not from
    // text.
    tessera::query::TermQuery query(
        tessera::schema::term_from_field_bytes(store().is_dir_field,
                                               std::span(reinterpret_cast<const std::uint8_t*>(one.data()), 1)),
        tessera::schema::IndexRecordOption::Basic);
    // At most 1000 folders are returned; a test that indexes more would get an incomplete set.
    auto hits = searcher->search(query, tessera::collector::TopScoreCollector::with_limit(1000));
    EXPECT_TRUE(hits);
    std::set<std::string> paths;
    for (const auto& hit : *hits) {
      const auto doc = searcher->doc(hit.address);
      // Paths are stored as bytes, not text, so a name that is not valid UTF-8 comes back
      // unchanged.
      const auto* bytes = doc->get_first(store().path_field)->as_bytes();
      paths.emplace(bytes->begin(), bytes->end());
    }
    return paths;
  }
  // How many documents hold `word` in their (unstored) content field.
  std::size_t content_hits(std::string_view word) {
    auto searcher = acquire_searcher(store());
    // The word becomes a term as it stands, without passing through the segmenter, so give it in
    // its indexed form, such as lower-case "hello".
    tessera::query::TermQuery query(tessera::schema::term_from_field_text(store().content_field, word),
                                    tessera::schema::IndexRecordOption::Basic);
    auto hits = searcher->search(query, tessera::collector::TopScoreCollector::with_limit(1000));
    EXPECT_TRUE(hits);
    return hits->size();
  }
  std::string normalized(std::string name) {
    return tokenization::normalize_index_text(*store().segmenter, std::move(name));
  }

  // Declared first and so destroyed last: the settings change back only after the store and the
  // files are gone.
  RestoreSettings restore_;
  testing::StoreFixture fixture_;
  tessera::testing::TempDir files_{"trovia-files"};
};

// Runs quick add, content update and watcher add over small, large and folder entries. An
// oversized or unread file differs by caller: the content update leaves no document, while the
// watcher add still makes one with empty text.
TEST_F(FileDocuments, WhatEachCallerFillsAndReads) {
  {
    auto setting = user_setting::USER_SETTING.write();
    // Lies between the two sample texts: the 11 bytes of "hello world" fit, the 100 of the large
    // one do not. The block ends the write handle before the code under test needs the settings.
    setting->max_read_content_file_size = 64;
  }
  REINDEXING.store(false);
  struct Row {
    const char* caller;
    // Called from the loop and not while the table is built, because index_file_content must be
    // set for the row first.
    std::function<std::string()> run;  // returns the path it indexed
    bool content_on;
    std::size_t documents;
    const char* name;  // before normalisation
    const char* ext;
    const char* raw;
    bool is_dir;
  };
  const std::string small = "hello world";
  const std::string large(100, 'x');
  const Row rows[] = {
      {"quick add, a file with text: nothing read",
       [&] {
         std::string p = write_file("QuickNotes.txt", small);
         quick_add_document(store(), {{"QuickNotes.txt", p, false, "txt"}});
         return p;
       },
       true, 1, "QuickNotes.txt", "txt", "", false},
      {"quick add, a folder with a dot: no ext",
       [&] {
         std::string p = folder("quick.dir");
         quick_add_document(store(), {{"quick.dir", p, true, "dir"}});
         return p;
       },
       true, 1, "quick.dir", "", "", true},
      {"content update, small text",
       [&] {
         std::string p = write_file("update.txt", small);
         update_document_content(store(), {{p, "txt", "update.txt"}});
         return p;
       },
       true, 1, "update.txt", "txt", "hello world", false},
      {"content update, over the size limit: skipped",
       [&] {
         std::string p = write_file("update-big.txt", large);
         update_document_content(store(), {{p, "txt", "update-big.txt"}});
         return p;
       },
       true, 0, "", "", "", false},
      {"content update, index_file_content off: nothing read",
       [&] {
         std::string p = write_file("update-off.txt", small);
         update_document_content(store(), {{p, "txt", "update-off.txt"}});
         return p;
       },
       false, 0, "", "", "", false},
      {"watcher add, small text",
       [&] {
         std::string p = write_file("watch.txt", small);
         add_document_with_content(store(), "watch.txt", p, false, "txt");
         return p;
       },
       true, 1, "watch.txt", "txt", "hello world", false},
      {"watcher add, over the size limit: added without text",
       [&] {
         std::string p = write_file("watch-big.txt", large);
         add_document_with_content(store(), "watch-big.txt", p, false, "txt");
         return p;
       },
       true, 1, "watch-big.txt", "txt", "", false},
      {"watcher add, index_file_content off: added without text",
       [&] {
         std::string p = write_file("watch-off.txt", small);
         add_document_with_content(store(), "watch-off.txt", p, false, "txt");
         return p;
       },
       false, 1, "watch-off.txt", "txt", "", false},
      {"watcher add, a folder",
       [&] {
         std::string p = folder("watch.d");
         add_document_with_content(store(), "watch.d", p, true, "d");
         return p;
       },
       true, 1, "watch.d", "", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caller);
    user_setting::USER_SETTING.write()->index_file_content = row.content_on;
    const std::string path = row.run();
    commit_index(store());
    const auto docs = documents_of_path(store(), path);
    ASSERT_EQ(docs.size(), row.documents);
    // A row that expects no document has no fields to compare; its name, ext and raw are only
    // placeholders.
    if (docs.empty()) continue;
    const auto& doc = docs[0];
    // The name is stored in normalised form, so the expected one goes through the same segmenter.
    EXPECT_EQ(stored_text(doc, store().name_field), normalized(row.name));
    EXPECT_EQ(stored_text(doc, store().ext_field), row.ext);
    EXPECT_EQ(stored_text(doc, store().raw_content_field), row.raw);
    // Stored fields in field order; content and is_dir are not stored.
    ASSERT_EQ(doc.len(), 4u);
    EXPECT_EQ(doc.field_values()[1].field, store().path_field);
    EXPECT_EQ(folder_paths().contains(path), row.is_dir);
  }
  EXPECT_EQ(content_hits("hello"), 2u);  // the update and the watcher add of small text
}

// The content update must replace the crawl's document, not add a second: one document for the
// path and one hit for "quarterly" show that the name-only version is gone.
TEST_F(FileDocuments, NameOnlyThenContentUpdateLeavesOneDocumentWithText) {
  const std::string p = write_file("report.md", "quarterly numbers");
  quick_add_document(store(), {{"report.md", p, false, "md"}});
  commit_index(store());
  update_document_content(store(), {{p, "md", "report.md"}});
  commit_index(store());
  const auto docs = documents_of_path(store(), p);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(stored_text(docs[0], store().raw_content_field), "quarterly numbers");
  EXPECT_EQ(content_hits("quarterly"), 1u);

  // A file whose text is empty leaves the crawl's document as it was.
  const std::string empty = write_file("empty.txt", "");
  quick_add_document(store(), {{"empty.txt", empty, false, "txt"}});
  commit_index(store());
  update_document_content(store(), {{empty, "txt", "empty.txt"}});
  commit_index(store());
  // Zero here would mean that the old document was deleted with nothing put in its place, and the
  // file could no longer be found by name.
  EXPECT_EQ(documents_of_path(store(), empty).size(), 1u);
}

// A delete matches the whole path exactly, neither as a folder prefix nor with separators
// converted, and a path that was never indexed is harmless.
TEST_F(FileDocuments, DeleteByPathRemovesEveryDocumentOfThePathOnly) {
  // quick_add_document never deletes: two documents for one path.
  quick_add_document(store(), {{"a.txt", "/d/a.txt", false, "txt"}, {"a.txt", "/d/a.txt", false, "txt"}});
  commit_index(store());
  // A third one still queued, and a Linux name holding a backslash, which is
  // another file than /d/a/b.txt.
  quick_add_document(store(), {{"a.txt", "/d/a.txt", false, "txt"},
                               {"a\\b.txt", "/d/a\\b.txt", false, "txt"},
                               {"b.txt", "/d/a/b.txt", false, "txt"}});
  // Removes the two committed documents and also the third, which was queued before it. Order
  // matters: an add queued after the delete would survive.
  delete_document_by_path(store().writer, store().path_field, "/d/a.txt");
  delete_document_by_path(store().writer, store().path_field, "/d/never-indexed.txt");
  delete_document_by_path(store().writer, store().path_field, "/d/a/b.txt");
  commit_index(store());
  EXPECT_EQ(documents_of_path(store(), "/d/a.txt").size(), 0u);
  EXPECT_EQ(documents_of_path(store(), "/d/a/b.txt").size(), 0u);
  EXPECT_EQ(documents_of_path(store(), "/d/a\\b.txt").size(), 1u);
  // Five documents were added, three went with /d/a.txt and one with /d/a/b.txt, which leaves the
  // backslash name.
  EXPECT_EQ(index_document_count(store()), 1u);
}

// While REINDEXING is set, a watcher add skips its delete, so adding the same path twice leaves
// two documents. With the flag off, one add clears both and leaves only its own.
TEST_F(FileDocuments, WatcherAddDeletesFirstUnlessReindexing) {
  const std::string p = write_file("w.txt", "one");
  REINDEXING.store(true);
  add_document_with_content(store(), "w.txt", p, false, "txt");
  add_document_with_content(store(), "w.txt", p, false, "txt");
  commit_index(store());
  EXPECT_EQ(documents_of_path(store(), p).size(), 2u);

  REINDEXING.store(false);
  // The temporary stream closes at the end of this statement, so "two" is on disk before the add
  // reads the file.
  std::ofstream(p, std::ios::trunc) << "two";
  add_document_with_content(store(), "w.txt", p, false, "txt");
  commit_index(store());
  const auto docs = documents_of_path(store(), p);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(stored_text(docs[0], store().raw_content_field), "two");
}

// Poisoning must not stop the index: each operation logs its own warning once, then does its work.
// The lock stays poisoned between rows, which is why the later ones warn as well.
TEST_F(FileDocuments, APoisonedWriterLockIsReportedByEachOperationAndUsed) {
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the lock; a
    // normal release would not.
    auto guard = store().writer->lock.lock_or_recover();
    throw std::runtime_error("a writer fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const std::string p = write_file("p.txt", "poison");
  struct Row {
    const char* warning;
    std::function<void()> run;
  };
  // The rows build on each other: the third deletes the /q.txt queued by the first, and the commit
  // must stay last for the checks below to see the outcome.
  const Row rows[] = {
      {"writer 锁中毒，尝试恢复...", [&] { quick_add_document(store(), {{"q.txt", "/q.txt", false, "txt"}}); }},
      {"writer 锁中毒，尝试恢复...", [&] { update_document_content(store(), {{p, "txt", "p.txt"}}); }},
      {"writer 锁中毒，尝试恢复并删除文档...",
       [&] { delete_document_by_path(store().writer, store().path_field, "/q.txt"); }},
      {"writer 锁中毒，尝试恢复并添加文档...", [&] { add_document_with_content(store(), "r.txt", "/r.txt", false, "txt"); }},
      {"writer 锁中毒，尝试恢复并提交...", [&] { commit_index(store()); }},
  };
  for (const Row& row : rows) {
    // A new capture for each row, so the one expected message can only come from that row's
    // operation.
    tessera::log::ScopedCapture capture;
    row.run();
    EXPECT_EQ(testing::messages_of(capture, kIndexingLogTarget), std::vector<std::string>{row.warning});
  }
  // p.txt updated with its text, /q.txt deleted, /r.txt added (REINDEXING: no delete).
  EXPECT_EQ(documents_of_path(store(), p).size(), 1u);
  EXPECT_EQ(documents_of_path(store(), "/q.txt").size(), 0u);
  // This test never creates /r.txt, yet the watcher add still makes a document for it.
  EXPECT_EQ(documents_of_path(store(), "/r.txt").size(), 1u);
}

// A failed commit does not throw: it logs the failure, rolls back and raises the generation, which
// is how a caller can learn that its queued work is gone.
TEST_F(FileDocuments, AFailedCommitRollsBackEveryQueuedOperationAndRaisesTheGeneration) {
  std::vector<FileEntry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back({"f.txt", "/c/" + std::to_string(i), false, "txt"});
  quick_add_document(store(), std::move(entries));
  // The 40 documents must be committed before the failure, so that the deletes have something to
  // hit and the rollback has a state to return to.
  commit_index(store());
  const std::uint64_t before = store().rollback_generation();

  // While the block stands, the commit below fails; the returned function lifts it.
  auto unblock = testing::block_delete_set_files(fixture_.index_dir());
  // Queues 20 deletes, one for each even number.
  for (int i = 0; i < 40; i += 2) delete_document_by_path(store().writer, store().path_field, "/c/" + std::to_string(i));
  // Another caller's queued adds go with the rollback too.
  quick_add_document(store(), {{"other.txt", "/c/other.txt", false, "txt"}});
  tessera::log::ScopedCapture capture;
  commit_index(store());
  const auto lines = testing::messages_of(capture, kIndexingLogTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("索引提交失败: ")) << lines[0];
  EXPECT_EQ(lines[1], "已回滚未提交的索引更改");
  EXPECT_EQ(store().rollback_generation(), before + 1);
  unblock();

  commit_index(store());
  // Had the queued work survived the rollback, this commit would apply it and leave 40 - 20 + 1 =
  // 21 documents.
  EXPECT_EQ(index_document_count(store()), 40u);
  EXPECT_EQ(documents_of_path(store(), "/c/other.txt").size(), 0u);
}

// The decision rests on the error text alone. Failing to open a named index file counts, for read
// or write and for .del and .store alike; a general IO error or a failed worker thread does not.
TEST(CommitErrors, WhichTextsNameMissingIndexFiles) {
  struct Row {
    const char* text;
    bool missing;
  };
  const Row rows[] = {
      {"Failed to open file for read: 'FileDoesNotExist(\"6c1f.3.del\")'", true},
      {"Failed to open file for write: 'IoError { filepath: \"6c1f.12.del\" }'", true},
      {"Failed to open file for read: 'FileDoesNotExist(\"6c1f.store\")'", true},
      {"An IO error occurred: 'Is a directory (os error 21)'", false},
      {"An error occurred in a thread: 'worker failed'", false},
  };
  for (const Row& row : rows) EXPECT_EQ(commit_error_names_missing_files(row.text), row.missing) << row.text;
}

}  // namespace
}  // namespace trovia::idx_store
