// Text normalisation of the file index, on the index side and the query side.
//
// The engine's "default" tokenizer cuts at every character that is not a letter
// or digit and lowercases; it knows nothing of Chinese words, pinyin or case
// changes inside file names. These functions rewrite text before the engine sees
// it, into one string of tokens separated by single spaces:
//
//   side   function               all-ASCII text                 other text
//   index  normalize_index_text   case_split_lowercase           "-" "_" to spaces, to Simplified, cut into
//                                                                words; + runs of CJK words, pinyin, whole text
//   query  normalize_query_text   "-+,.:/\_" to spaces first, then as the index side's ASCII branch, or to
//                                 Simplified, cut into words; + the whole text (no runs, no pinyin)
//   query  tokenize_keyword       normalize_query_text, a space, and that text in Traditional script
//
// case_split_lowercase cuts by the first rule that applies (only one separator
// kind is ever used) and appends the whole text lowercased:
//
//   input                       cut at                      result
//   "my FileName"               runs of ASCII white space   "my filename my filename"
//   "a__b"                      every "_" (empties kept)    "a  b a__b"
//   "final-copy"                every "-" (empties kept)    "final copy final-copy"
//   "ReadMe2024Notes.txt"       case boundaries             "read me 2024 notes .txt readme2024notes.txt"
//   "PDFReader"                 (capitals run on)           "pdfreader pdfreader"
//   ""                                                      " "
//
// A case boundary lies after a lowercase letter (a-z) followed by anything but a
// lowercase letter, and after a caseless character (not A-Z or a-z) followed by
// an uppercase letter.
//
// On the non-ASCII branch the tokens form a set: each distinct token appears
// once, in an unspecified order (here: first appearance). Per word of the cut:
// the word; if it has two or more characters and one of them lies in
// U+4E01..U+9FA4, every run of 2..n consecutive characters (runs of 40 bytes or
// more are left out: the engine drops such tokens); the word's full pinyin and
// its initials. Per character of the whole converted text: its pinyin initial and
// reading. Last, the whole converted text. 文件管理 cut as 文件/管理 gives
//   文件 wenjian wj 管理 guanli gl w wen j jian g guan l li 文件管理
//
// A shortcut of the index side gives the same output: text with no character of
// the Chinese scripts (has_no_chinese_script) is neither converted nor routed
// through the segmenter's word list. Conversion leaves such text as it is and
// there are neither runs nor pinyin, so its tokens are the segmenter's pieces and
// the whole text; where no word of the list can lie, those pieces are the runs of
// ASCII letters and digits and every other character alone ("\r\n" together),
// and only a run of ASCII between spaces in which two neighbours begin a word
// ("C++", "AT&T", "PC") is cut by the segmenter itself.
//
// All functions are total and may run on any number of threads at once; the
// segmenter is only read.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "src/idx_store/tokenization/segmenter.h"
#include "src/kv_store/kv_store_error.h"

namespace trovia::idx_store::tokenization {

// The text's words in lowercase, a space, the whole text in lowercase (for
// all-ASCII text; other bytes are kept as they are).
std::string case_split_lowercase(std::string text);

// The form of a file name or of a file's text that goes into the index.
std::string normalize_index_text(const Segmenter& segmenter, std::string text);

// The non-ASCII branch of normalize_index_text without the shortcut: the
// conversion, the segmenter's route, runs and pinyin, whatever the text holds.
// normalize_index_text gives the same for every non-ASCII text.
std::string normalize_index_text_fully(const Segmenter& segmenter, std::string text);

// Whether `text` is well-formed UTF-8 and every character of it is one that the
// non-ASCII branch copies as it is: to_simplified leaves it alone, it lies outside
// the segmenter's Chinese blocks (U+4E00..U+9FD5) and it has no pinyin reading.
// Latin, Greek or Cyrillic letters with their accents, digits, punctuation,
// full-width forms, kana and hangul are such characters; CJK ideographs, 〇 and
// the characters that Traditional-to-Simplified tables begin with are not.
bool has_no_chinese_script(std::string_view text);

// The form of a keyword handed to a query parser.
std::string normalize_query_text(const Segmenter& segmenter, std::string text);

// The `tokenized` text returned with search results: the normalised keyword and
// its Traditional form.
std::string tokenize_keyword(const Segmenter& segmenter, std::string_view keyword);

// The segmenter of the file index: the built-in dictionary, loaded now, with the
// word "测试文本" added at the frequency the segmenter suggests for it, untagged.
std::expected<std::unique_ptr<Segmenter>, kv_store::KvStoreError> create_index_segmenter();

}  // namespace trovia::idx_store::tokenization
