// Which files have their contents indexed, and reading them.
//
// read_file_content decides in this order:
//   1. a directory entry, or reading switched off: nothing is read;
//   2. by the lowercased extension and name, whether the file is of a kind
//      that is read: docx, xlsx, pptx or pdf (a document), a listed
//      plain-text extension (PLAIN_TEXT_EXTENSIONS), or else a lowercased file
//      name holding one of PLAIN_TEXT_NAME_MARKERS anywhere ("newsletter.mp4"
//      holds "news"); any other file gives empty text without being opened;
//   3. the file is opened as a platform::RegularFile: a link (in any component
//      of the path below its drive root), a folder, a FIFO, a device or a
//      socket gives empty text,
//      and nothing is ever waited on; its size above `max_size`: nothing;
//   4. a document: its text (document_text.h) from the opened file, if the
//      size is still within the content size limit of the settings;
//   5. plain text: the whole file, if the size is within the settings' limit
//      and the bytes are valid UTF-8 as a whole (a byte-order mark is kept as
//      U+FEFF); no other encoding is decoded.
// The second size test reads `max_read_content_file_size` under the settings'
// read lock at that moment. Whole files are read only up to 64 MiB, whatever
// the limit says.
//
// The result is (normalised text, text as read); both are empty when nothing is
// read, and the normalised text is empty exactly when the text is. Nothing is
// reported: every failure ends in two empty texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "src/idx_store/tokenization/segmenter.h"

namespace trovia::idx_store::content_extraction {

inline constexpr std::array<std::string_view, 75> PLAIN_TEXT_EXTENSIONS = {
    "txt",    "csv",    "md",         "rs",       "js",     "ts",         "jsx",     "tsx",     "py",
    "java",   "cpp",    "c",          "h",        "hpp",    "css",        "html",    "htm",     "xml",
    "json",   "yml",    "yaml",       "toml",     "ini",    "cfg",        "conf",    "log",     "sql",
    "sh",     "bat",    "ps1",        "go",       "php",    "rb",         "swift",   "kt",      "scala",
    "r",      "clj",    "hs",         "elm",      "fs",     "vue",        "svelte",  "sass",    "scss",
    "less",   "coffee", "dart",       "dockerfile", "makefile", "cmake",  "gradle",  "properties", "env",
    "gitignore", "license", "readme", "changelog", "tex",   "bib",        "pl",      "lua",     "vim",
    "zsh",    "fish",   "asm",        "s",        "m",      "mm",         "proto",   "thrift",  "idl",
    "graphql", "sol",   "move",
};

inline constexpr std::array<std::string_view, 15> PLAIN_TEXT_NAME_MARKERS = {
    "dockerfile", "makefile", "license", "changelog", "authors", "contributing", "copyright", "install",
    "news",       "version",  ".gitignore", ".gitattributes", ".editorconfig", ".eslintrc", ".prettierrc",
};

// Whole-file reads stop here.
inline constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{64} << 20;

struct FileContent {
  std::string normalized;  // for the content field
  std::string raw;         // for the raw_content field
};

// Step 2 alone: whether a file of this extension and path is of a kind whose
// text is read (it may still be refused by the later steps). Depends on nothing
// but its arguments, so the crawl asks it to queue only such files.
bool is_readable_kind(std::string_view extension, std::string_view path);

FileContent read_file_content(const tokenization::Segmenter& segmenter, const std::string& path,
                              std::string_view extension, bool is_dir, std::uint64_t max_size, bool read_contents);

}  // namespace trovia::idx_store::content_extraction
