// Plain text from Word (DOCX), Excel (XLSX) and PowerPoint (PPTX) documents and
// from PDF files, for the content fields of the index.
//
// Office documents are zip packages of XML parts; only the text-bearing parts
// are read, in the order of the package's member list:
//
//   kind  members                                             text taken from          separators
//   DOCX  word/document.xml                                   w:t runs                 space after each w:t,
//                                                                                      LF after each w:p
//   XLSX  xl/sharedStrings.xml, then xl/worksheets/*.xml      v values of c cells      space after each value,
//         (each sheet)                                        (t="s": shared string)   LF after each row
//   PPTX  ppt/slides/slide*.xml                               a:t runs                 space after each run,
//                                                                                      LF after each a:p
//
// The text is trimmed of Unicode white space at both ends. A shared string is
// one entry per si element: the text of its t runs, phonetic (rPh) runs left
// out, so that positions always agree with the cells' indices.
//
// Failures give an empty text and one Warn line under
// "trovia::idx_store::content_extraction", "{KIND} 解析失败 {path}: {why}":
// a file that cannot be opened or is not a zip package, a DOCX without its
// document part, a part that cannot be read as UTF-8 (or inflates past the member
// limit), a DOCX whose XML is faulty, and a file whose text (with what it is
// built from) would pass the member limit: "extracted text larger than {limit}
// bytes", found as the text grows, so memory stays near the limit. A faulty
// sheet or slide ends quietly with the text read so far; a member that cannot
// be opened is skipped quietly.
//
// PDF text comes from a helper process (trovia-pdf-text) under memory, CPU and
// wall-clock limits, started with an empty environment and only its three
// pipes open, and confined (src/platform/confinement.h: an allow-list of system
// calls, no sockets, no programs run, files read only beneath poppler's data
// folder): a crash, a signal or a timeout is the extractor's error,
// "PDF 解析失败 {path}: {why}", and the caller goes on. PDF text is returned as
// the helper gives it, untrimmed.
//
// Calls share nothing and may run on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/platform/file_io.h"

namespace trovia::idx_store::content_extraction {

inline constexpr std::string_view kLogTarget = "trovia::idx_store::content_extraction";

struct ExtractionOptions {
  // Largest decompressed size of one package member, and the most one file's
  // extraction may build (byte_budget.h): its text over all members together,
  // a workbook's shared strings and the XML reader's stacks of open tags.
  std::uint64_t member_limit = std::uint64_t{64} << 20;
  // The PDF helper program, how long it may run and how much address space it
  // may take (its CPU time is held to the same number of seconds as its run).
  std::string pdf_helper = default_pdf_helper();
  std::chrono::milliseconds pdf_timeout{10'000};
  std::uint64_t pdf_address_space = std::uint64_t{1} << 30;

  // trovia-pdf-text in the folder of the running program.
  static std::string default_pdf_helper();
};

// The member limit for a content size limit: 64 MiB, or 64 times the content
// limit when that is larger.
std::uint64_t member_limit_for(std::uint64_t content_limit) noexcept;

// The text of the document in `file`, opened from `path` (which names it in
// the warnings); `extension` (any case) picks the kind: "docx", "xlsx", "pptx"
// or "pdf". Any other extension gives an empty text. Only the open file is
// read, never the path again.
std::string extract_document_text(const platform::RegularFile& file, const std::string& path,
                                  std::string_view extension, const ExtractionOptions& options = {});
// The same for the file at `path`, opened as a platform::RegularFile: a path
// that is not a regular file reached without links warns that the file cannot
// be opened and gives an empty text.
std::string extract_document_text(const std::string& path, std::string_view extension,
                                  const ExtractionOptions& options = {});

}  // namespace trovia::idx_store::content_extraction
