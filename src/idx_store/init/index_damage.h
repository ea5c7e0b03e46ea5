// Damage of the index's files, found on opening or later while reading.
//
// On opening, check_index_files reads every file of every segment that the
// index's metadata lists and compares the CRC-32 of its body with the one its
// footer recorded: bytes changed on disk (a bad sector, a stray write) show
// there even where the reader would only stumble over them at some later
// search. open_or_create_index rebuilds an index that fails the check.
//
// While the program runs, a stored document or a postings list that fails to
// decode is reported through report_index_damage by whoever meets it (the
// searches, the crawl). The first report logs at Error and hands the repair to
// the damage handler, which the indexing run installs (it rebuilds the index and
// crawls it full again in the same session); with no handler installed (a
// command-line call) the reindex request is recorded in the state store for the
// next start. Later reports are dropped until the repair has refilled the index
// (rearm_index_damage): searches that still hold a searcher of the old files
// meet the damage again meanwhile, and one damaged file costs one rebuild.
//
// Concurrency: every function may be called from any thread. The handler is
// called on the reporting thread, with no lock of this module held; it must
// return quickly (start a thread for the repair).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tessera/core/error.h"
#include "tessera/index/index.h"
#include "tessera/reader/searcher.h"

namespace trovia::idx_store {

// Whether a read failure says that bytes of the index do not decode: the
// engine's DataCorruption, or an I/O error of kind InvalidData or
// UnexpectedEof. Other failures (a missing file, a refused argument) are not
// damage.
bool is_index_damage(const tessera::TesseraError& error);

// The first file of `index` (in `folder`) whose body does not match the CRC in
// its footer, or whose footer cannot be read, named with the reason; success
// when every file of every segment matches. Files a segment does not have (no
// deletes) are skipped.
std::expected<void, std::string> check_index_files(const tessera::index::Index& index,
                                                   const std::filesystem::path& folder);

// Reports damage met while reading `what` (e.g. "文档 3/17"), see above.
void report_index_damage(std::string_view what, const tessera::TesseraError& error);

// report_index_damage when `error` is damage; returns whether it was.
bool note_index_read_failure(std::string_view what, const tessera::TesseraError& error);

// note_index_read_failure for the stored document at `address`.
bool note_document_read_failure(const tessera::reader::DocAddress& address, const tessera::TesseraError& error);

// The repair of reported damage; an empty function removes it.
void set_index_damage_handler(std::function<void()> handler);

// The repair is done (the index was rebuilt and crawled again): the next
// damage is reported again.
void rearm_index_damage();

}  // namespace trovia::idx_store
