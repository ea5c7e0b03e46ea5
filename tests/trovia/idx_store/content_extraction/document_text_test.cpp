/*
 * Checks that extract_document_text turns Word, Excel, PowerPoint and PDF files into plain text,
 * and that damaged, oversized or hostile input ends in an empty or partial text instead of a
 * failure. Most cases build a small package or PDF in a temporary folder, run it through the
 * fixture's extract, and compare the returned text and the captured warnings together. The PDF
 * cases run a separate helper program: either the real one, or a fake one whose input file tells
 * it how to misbehave. The size cases also read this process's peak memory from /proc, so the
 * order of reset, baseline, extraction and peak reading matters there.
 */
#include "src/idx_store/content_extraction/document_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/platform/confinement.h"
#include "tessera/log/log.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/idx_store/content_extraction/document_fixtures.h"

namespace trovia::idx_store::content_extraction {
namespace {

using testing::docx_document;
using testing::Method;
using testing::pptx_slide;
using testing::xlsx_shared;
using testing::xlsx_sheet;
using testing::ZipFixture;

class DocumentText : public ::testing::Test {
 protected:
  // The fixture is taken by value, so a caller's own ZipFixture is left as it was, and a temporary
  // can be passed as well.
  std::string write_zip(const std::string& name, ZipFixture zip) {
    std::string path = dir_.sub(name);
    zip.write(path);
    return path;
  }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on file
  // before the path is returned. Writing the same name again replaces the old content, which the
  // loops below rely on.
  std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = dir_.sub(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The text, and the warnings logged while extracting it.
  std::pair<std::string, std::vector<std::string>> extract(const std::string& path, std::string_view kind,
                                                           const ExtractionOptions& options = {}) {
    // The capture has to exist before the extraction starts, and its messages are read while it is
    // still alive. Each call gets its own capture, so warnings of an earlier case don't count in a
    // later one.
    tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
    std::string text = extract_document_text(path, kind, options);
    return {text, capture.messages()};
  }
  tessera::testing::TempDir dir_{"trovia-extract"};
};

// Returns the package as bytes rather than as a file, so that a test can choose the name under
// which to write it.
std::string docx_of(const std::string& body, Method method = Method::Deflate) {
  return ZipFixture().add("word/document.xml", docx_document(body), method).bytes();
}

TEST_F(DocumentText, DocxRunsAndParagraphs) {
  struct Row {
    std::string body;
    std::string text;
  };
  // The expected texts show the spacing rule: each text element is followed by a space and each
  // paragraph by a line feed, and the ends of the whole are trimmed. "Hello" and "World" thus give
  // "Hello \nWorld", and a word split over two runs comes out as "Hel lo". An entity that XML
  // doesn't define, such as &nbsp;, costs only its own text element, without a warning. Deleted
  // text and elements with another prefix give nothing.
  const Row rows[] = {
      {"<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>", "Hello \nWorld"},
      {"<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>", "Hel lo"},
      {"<w:p><w:r><w:t xml:space=\"preserve\"> a &amp; &#x4E2D; </w:t><w:tab/><w:br/></w:r></w:p>", "a & 中"},
      {"<w:p><w:r><w:t>skip &nbsp; me</w:t><w:t>kept</w:t></w:r></w:p>", "kept"},
      {"<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>", ""},
      {"<x:p><x:t>other prefix</x:t></x:p>", ""},
  };
  for (const Row& row : rows) {
    // The kind is in capitals here and in small letters in other tests, so both spellings have to
    // work.
    auto [text, warnings] = extract(write_file("a.docx", docx_of(row.body)), "DOCX");
    EXPECT_EQ(text, row.text) << row.body;
    EXPECT_TRUE(warnings.empty()) << row.body;
  }
}

TEST_F(DocumentText, DocxFailuresWarnOnce) {
  // Crossed end tags fail a Word document as a whole, whereas a faulty Excel sheet further down
  // keeps the text before its fault.
  const std::string mismatched = write_file("m.docx", docx_of("<w:p><w:t>Hello</w:p></w:t>"));
  const std::string not_zip = write_file("plain.docx", "just some text, not a zip archive\n");
  const std::string no_part = write_zip("empty.docx", ZipFixture().add("word/other.xml", "<a/>"));
  // The byte E9 is é in Latin-1, but in UTF-8 it opens a longer sequence that the following "<"
  // cannot continue, so the part is not valid UTF-8.
  const std::string not_utf8 = write_zip("latin1.docx", ZipFixture().add("word/document.xml", "<w:t>caf\xe9</w:t>"));
  for (const std::string& path : {mismatched, not_zip, no_part, not_utf8, dir_.sub("missing.docx")}) {
    auto [text, warnings] = extract(path, "docx");
    EXPECT_EQ(text, "") << path;
    // An ASSERT, because the next line reads warnings[0], which must exist. The expected prefix
    // names the kind in capitals although "docx" was passed.
    ASSERT_EQ(warnings.size(), 1u) << path;
    EXPECT_TRUE(warnings[0].starts_with("DOCX 解析失败 " + path + ": ")) << warnings[0];
  }
}

// Damaged packages, cut short or with bytes flipped, end in at most one warning,
// on one line (the archive library's messages may end in a line feed).
TEST_F(DocumentText, DamagedPackagesAreHandled) {
  ZipFixture zip;
  zip.add("xl/sharedStrings.xml", xlsx_shared("<si><t>total</t></si>"))
      .add("xl/worksheets/sheet1.xml", xlsx_sheet("<row><c t=\"s\"><v>0</v></c></row>"), Method::Stored);
  const std::string good = zip.bytes();
  // Counts the warnings over all cases. Without the final check on it, the test would also pass if
  // damage were never reported.
  std::size_t warned = 0;
  auto expect_one_line = [&](const std::vector<std::string>& warnings, std::size_t case_at) {
    // At most one, not exactly one: a changed byte may fall in a field that the reader doesn't
    // check, and then the package still reads without complaint.
    EXPECT_LE(warnings.size(), 1u) << case_at;
    for (const std::string& w : warnings) EXPECT_EQ(w.find_first_of("\r\n"), std::string::npos) << case_at << ": " << w;
    warned += warnings.size();
  };
  // The cuts give an empty file, a piece shorter than the first entry's 30-byte header, half a
  // package, and two with a damaged tail. A zip ends with the record that locates its directory,
  // so losing even the last byte harms it.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, good.size() / 2, good.size() - 30, good.size() - 1})
    expect_one_line(extract(write_file("cut.xlsx", good.substr(0, cut)), "xlsx").second, cut);
  // Damages one byte per case, at offsets 0, 7, 14 and so on, each time in a fresh copy of the
  // good package. XOR with a value other than zero is sure to change the byte.
  for (std::size_t at = 0; at < good.size(); at += 7) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    expect_one_line(extract(write_file("flip.xlsx", bad), "xlsx").second, at);
  }
  EXPECT_GT(warned, 0u);
}

TEST_F(DocumentText, CompressionMethods) {
  const std::string body = "<w:p><w:t>压缩</w:t></w:p>";
  // The same text has to come out whichever of the four methods packed the part; the number in a
  // failure message is the method's enum value.
  for (Method method : {Method::Stored, Method::Deflate, Method::Bzip2, Method::Zstd}) {
    auto [text, warnings] = extract(write_file("c.docx", docx_of(body, method)), "docx");
    EXPECT_EQ(text, "压缩") << static_cast<int>(method);
    EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings[0]);
  }
}

TEST_F(DocumentText, XlsxCellsAndSharedStrings) {
  // Cells refer to these entries by position, counted from 0: "total", "a", "tworuns", "ruby", an
  // empty one and "fifth". The runs of one entry are joined without a space, and the reading aid
  // inside rPh is left out. The empty entry still takes up position 4, or "fifth" would not be
  // found at 5.
  const std::string shared = xlsx_shared(
      "<si><t>total</t></si><si><t>a</t></si><si><r><t>two</t></r><r><t>runs</t></r></si>"
      "<si><t>ruby</t><rPh><t>reading</t></rPh></si><si/><si><t>fifth</t></si>");
  struct Row {
    std::string rows;
    std::string text;
  };
  // Index 7 is past the last entry and gives nothing. Of the three odd indexes in the third row
  // just one resolves, to entry 3; the twenty-digit one doesn't fit in 64 bits and is passed over.
  // In the fourth row the empty entry still adds its space, hence the two spaces in "tworuns  a".
  // Cells that aren't of type "s" give their raw value, so the boolean comes out as 0.
  const Row rows[] = {
      {"<row><c r=\"A1\"><v>42</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>", "42 total"},
      {"<row><c t=\"s\"><v>7</v></c><c t=\"s\"><v>5</v></c></row>", "fifth"},
      {"<row><c t=\"s\"><v>+3</v></c><c t=\"s\"><v>3a</v></c><c t=\"s\"><v>99999999999999999999</v></c></row>",
       "ruby"},
      {"<row><c t=\"s\"><v>2</v></c><c t=\"s\"><v>4</v></c><c t=\"s\"><v>1</v></c></row>", "tworuns  a"},
      {"<row><c><v>1</v></c></row><row><c t=\"b\"><v>0</v></c></row>", "1 \n0"},
  };
  for (const Row& row : rows) {
    ZipFixture zip;
    zip.add("xl/sharedStrings.xml", shared).add("xl/worksheets/sheet1.xml", xlsx_sheet(row.rows));
    auto [text, warnings] = extract(write_zip("b.xlsx", zip), "xlsx");
    EXPECT_EQ(text, row.text) << row.rows;
    EXPECT_TRUE(warnings.empty());
  }
}

TEST_F(DocumentText, XlsxSheetsInListOrderAndFaultsKeepText) {
  ZipFixture zip;
  // Sheet 2 is added before sheet 1, so sorting by name or number would show in the result. Its
  // second row breaks off after "bad " and never reaches the row's end, which is why no line feed
  // stands between "bad" and "first". The .rels file in the subfolder must not be taken for a
  // sheet.
  zip.add("xl/worksheets/sheet2.xml", xlsx_sheet("<row><c><v>second</v></c></row><row><c><v>bad</c></v></row>"))
      .add("xl/workbook.xml", "<workbook/>")
      .add("xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>")
      .add("xl/worksheets/sheet1.xml", xlsx_sheet("<row><c><v>first</v></c></row>"));
  auto [text, warnings] = extract(write_zip("s.xlsx", zip), "xlsx");
  EXPECT_EQ(text, "second \nbad first") << "no shared strings is no fault; the faulty sheet keeps what came before its fault";
  EXPECT_TRUE(warnings.empty());

  // Here the directory lists the sheets in the opposite order to their data, which tells the two
  // orders apart.
  ZipFixture listed;
  listed.add("xl/worksheets/sheet1.xml", xlsx_sheet("<row><c><v>one</v></c></row>"))
      .add("xl/worksheets/sheet2.xml", xlsx_sheet("<row><c><v>two</v></c></row>"))
      .reverse_directory();
  EXPECT_EQ(extract(write_zip("r.xlsx", listed), "xlsx").first, "two \none");

  // A workbook without sheets is simply empty and draws no warning, unlike a Word package that
  // lacks its document part.
  auto [none, none_warnings] = extract(write_zip("n.xlsx", ZipFixture().add("xl/workbook.xml", "<w/>")), "xlsx");
  EXPECT_EQ(none, "");
  EXPECT_TRUE(none_warnings.empty());

  // Bytes that aren't UTF-8 fail the whole file, while badly nested tags, as above, end only the
  // sheet they are in.
  ZipFixture broken;
  broken.add("xl/worksheets/sheet1.xml", xlsx_sheet("<row><c><v>kept?</v></c></row>"))
      .add("xl/worksheets/sheet2.xml", "\xff\xfe");
  auto [dropped, dropped_warnings] = extract(write_zip("u.xlsx", broken), "xlsx");
  EXPECT_EQ(dropped, "") << "a sheet that is not UTF-8 drops the text of earlier sheets";
  ASSERT_EQ(dropped_warnings.size(), 1u);
  EXPECT_TRUE(dropped_warnings[0].starts_with("XLSX 解析失败 "));
}

TEST_F(DocumentText, PptxSlidesInListOrder) {
  ZipFixture zip;
  // The relationship file and the slide layout have paths close to those of slides but must not be
  // read as slides: the word "Layout" may not turn up in the text.
  zip.add("ppt/slides/slide2.xml", pptx_slide("<a:p><a:r><a:t>Second</a:t></a:r></a:p>"))
      .add("ppt/slides/_rels/slide1.xml.rels", "<Relationships/>")
      .add("ppt/slideLayouts/slideLayout1.xml", pptx_slide("<a:p><a:r><a:t>Layout</a:t></a:r></a:p>"))
      .add("ppt/slides/slide1.xml", pptx_slide("<a:p><a:r><a:t>First</a:t></a:r><a:r><a:t>slide</a:t></a:r></a:p>"));
  auto [text, warnings] = extract(write_zip("p.pptx", zip), "pptx");
  EXPECT_EQ(text, "Second \nFirst slide");
  EXPECT_TRUE(warnings.empty());

  // The central directory's order holds, not the order of the data.
  ZipFixture listed;
  listed.add("ppt/slides/slide1.xml", pptx_slide("<a:p><a:r><a:t>One</a:t></a:r></a:p>"))
      .add("ppt/slides/slide2.xml", pptx_slide("<a:p><a:r><a:t>Two</a:t></a:r></a:p>"))
      .reverse_directory();
  EXPECT_EQ(extract(write_zip("r.pptx", listed), "pptx").first, "Two \nOne");

  auto [none, none_warnings] = extract(write_zip("e.pptx", ZipFixture().add("ppt/presentation.xml", "<p/>")), "pptx");
  EXPECT_EQ(none, "");
  EXPECT_TRUE(none_warnings.empty());
}

// A small package may inflate to far more than its size: the member cap stops
// the read before the memory is spent.
// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  // A line looks like "VmRSS:", then blanks, a number and "kB". Asking for the colon right after
  // the key keeps a key from matching a longer name that begins with it; stol skips the blanks and
  // stops before the unit. The result is -1 when no line matches.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') return std::stol(line.substr(key.size() + 1));
  return -1;
}

TEST_F(DocumentText, MemberPastTheCapIsRefused) {
  std::string path;
  {
    // Built in a block of its own, so that this 48 MiB string is gone before the memory baseline
    // is taken.
    const std::string huge = docx_document("<w:p><w:t>" + std::string(std::size_t{48} << 20, 'a') + "</w:t></w:p>");
    path = write_file("bomb.docx", ZipFixture().add("word/document.xml", huge).bytes());
  }
  // The stream opens at the end of the file, so its position is the file's size. This holds the
  // test to its premise: under 1 MiB packed, over 48 MiB unpacked.
  ASSERT_LT(std::ifstream(path, std::ios::ate | std::ios::binary).tellg(), 1 << 20);

  // Reset the peak to the present before measuring.
  std::ofstream("/proc/self/clear_refs") << "5";
  // After the reset the kernel's peak value starts again from present use, so the later difference
  // covers only what the extraction adds.
  const long baseline = status_kib("VmRSS");
  ExtractionOptions options;
  // 4 << 20 is 4194304, the number the warning below has to name.
  options.member_limit = std::uint64_t{4} << 20;
  auto [text, warnings] = extract(path, "docx", options);
  const long peak = status_kib("VmHWM");
  EXPECT_EQ(text, "");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("larger than 4194304 bytes"), std::string::npos) << warnings[0];
  // The values are in KiB. The bound of 32 MiB leaves room above the 4 MiB cap but is less than
  // the 48 MiB member, so unpacking it whole would break it.
  EXPECT_LT(peak - baseline, 32 * 1024) << "peak resident memory grew by more than 32 MiB";

  // These values fit a limit of 64 times the argument, with 64 MiB as the least: 256 KiB times 64
  // would be just 16 MiB and is raised, while 2 MiB gives 128 MiB. The largest argument has to
  // stay at the maximum rather than wrap round to a small limit.
  EXPECT_EQ(member_limit_for(262144), std::uint64_t{64} << 20);
  EXPECT_EQ(member_limit_for(std::uint64_t{2} << 20), std::uint64_t{128} << 20);
  EXPECT_EQ(member_limit_for(UINT64_MAX), UINT64_MAX);
}

// Small packages whose parts refer to one another, or nest deeply, expand past
// the member cap without any one member doing so: the cap holds for all that
// one file's extraction builds.
TEST_F(DocumentText, ExtractionPastTheCapIsRefusedHoweverItGrows) {
  constexpr std::size_t kCap = std::size_t{4} << 20;
  const std::string mebibyte(std::size_t{1} << 20, 'a');
  // Each cell takes about twenty bytes of XML but refers to shared string 0, so the text can grow
  // far faster than the sheet.
  auto cells = [](int n) {
    std::string row = "<row>";
    for (int i = 0; i < n; ++i) row += "<c t=\"s\"><v>0</v></c>";
    return row + "</row>";
  };
  auto repeated = [](std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The kind is kept in capitals because it also goes, as it stands, into the expected warning.
  struct Row {
    const char* what;
    const char* kind;
    std::string path;
  };
  std::vector<Row> rows;
  {
    // The shared string is 1 MiB and stays under the cap, but 100 cells that repeat it would make
    // 100 MiB of text.
    ZipFixture shared;
    shared.add("xl/sharedStrings.xml", xlsx_shared("<si><t>" + mebibyte + "</t></si>"))
        .add("xl/worksheets/sheet1.xml", xlsx_sheet(cells(100)));
    rows.push_back({"one shared string in 100 cells", "XLSX", write_zip("shared.xlsx", shared)});
    // One sheet of 3 MiB would pass the 4 MiB cap; it is the sum of 24 MiB that has to be refused.
    // The two slides below do the same with 6 MiB.
    ZipFixture sheets;
    const std::string sheet = xlsx_sheet("<row><c><v>" + repeated(mebibyte, 3) + "</v></c></row>");
    for (int i = 0; i < 8; ++i) sheets.add("xl/worksheets/sheet" + std::to_string(i) + ".xml", sheet, Method::Bzip2);
    rows.push_back({"eight sheets of 3 MiB", "XLSX", write_zip("sheets.xlsx", sheets)});
    ZipFixture slides;
    const std::string slide = pptx_slide("<a:p><a:r><a:t>" + repeated(mebibyte, 3) + "</a:t></a:r></a:p>");
    for (int i = 0; i < 2; ++i) slides.add("ppt/slides/slide" + std::to_string(i) + ".xml", slide);
    rows.push_back({"two slides of 3 MiB", "PPTX", write_zip("slides.pptx", slides)});
    // 1,300,000 tags of three bytes are 3.9 million bytes, just under the cap of 4,194,304, and
    // they hold no text. The refusal therefore has to come from counting what is kept for the open
    // elements.
    rows.push_back({"1.3 million open tags", "DOCX",
                    write_file("nested.docx", docx_of("<w:p>" + repeated("<a>", 1'300'000) + "</w:p>"))});
    // 800,000 entries of five bytes are 4 million bytes, again below the cap, and all are empty.
    // The list entries themselves have to count, not only their characters.
    ZipFixture entries;
    entries.add("xl/sharedStrings.xml", xlsx_shared(repeated("<si/>", 800'000)))
        .add("xl/worksheets/sheet1.xml", xlsx_sheet(cells(1)));
    rows.push_back({"800 000 empty shared strings", "XLSX", write_zip("entries.xlsx", entries)});
  }
  ExtractionOptions options;
  options.member_limit = kCap;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_LT(std::ifstream(row.path, std::ios::ate | std::ios::binary).tellg(), 1 << 20);
    // The peak is reset for each row; otherwise a high value left by an earlier row or by building
    // the packages would be charged to this one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baseline = status_kib("VmRSS");
    auto [text, warnings] = extract(row.path, std::string(row.kind), options);
    const long peak = status_kib("VmHWM");
    EXPECT_EQ(text, "");
    // Comparing the whole list checks the number of warnings and the exact wording at once, so a
    // refusal for another reason, such as the unclosed tags, would fail here.
    EXPECT_EQ(warnings, std::vector<std::string>{fmt::format("{} 解析失败 {}: extracted text larger than {} bytes",
                                                             row.kind, row.path, kCap)});
    EXPECT_LT(peak - baseline, 32 * 1024) << "peak resident memory grew by more than 32 MiB";
  }

  // Below the cap (1 MiB of shared strings, 2 MiB of text) the whole text comes out.
  ZipFixture within;
  within.add("xl/sharedStrings.xml", xlsx_shared("<si><t>" + mebibyte + "</t></si>"))
      .add("xl/worksheets/sheet1.xml", xlsx_sheet(cells(2)));
  auto [text, warnings] = extract(write_zip("within.xlsx", within), "xlsx", options);
  // The space is the one that follows the first cell; the one after the second cell and the row's
  // line feed are trimmed.
  EXPECT_EQ(text, mebibyte + " " + mebibyte);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(DocumentText, PdfThroughTheHelper) {
  ExtractionOptions options;
  options.pdf_helper = TROVIA_PDF_HELPER;
  auto [text, warnings] = extract(write_file("two.pdf", testing::pdf_with_pages(2)), "pdf", options);
  const std::size_t first = text.find("Page 1 of the test"), second = text.find("Page 2 of the test");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second) << "pages in order";
  EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings[0]);
  // Read through poppler's data files, which the confined helper may still open.
  const std::string cjk = extract(write_file("cjk.pdf", testing::pdf_with_cjk_text()), "pdf", options).first;
  EXPECT_TRUE(cjk.starts_with("中文测试\n")) << cjk;

  // The file begins like a PDF, so a look at its first bytes isn't enough to turn it down; the
  // failure has to come from reading it.
  const std::string bad = write_file("bad.pdf", "%PDF-1.4 this is not really a PDF");
  auto [none, bad_warnings] = extract(bad, "PDF", options);
  EXPECT_EQ(none, "");
  ASSERT_EQ(bad_warnings.size(), 1u);
  EXPECT_TRUE(bad_warnings[0].starts_with("PDF 解析失败 " + bad + ": ")) << bad_warnings[0];
}

// Whatever happens to the helper comes back as one warning and an empty text.
TEST_F(DocumentText, PdfHelperThatCrashesOrHangs) {
  ExtractionOptions options;
  options.pdf_helper = TROVIA_FAKE_PDF_HELPER;
  options.pdf_timeout = std::chrono::milliseconds(1500);
  // The "grow" input allocates blocks of 16 MiB. No more than 16 of them could fit in 256 MiB, so
  // malloc soon returns null and the helper exits with status 3.
  options.pdf_address_space = std::uint64_t{256} << 20;
  struct Row {
    const char* input;
    const char* why;
  };
  // Each input is the whole content of the file and tells the fake helper what to do. When the
  // helper wrote a message to its error output, as for "fail", "socket" and "exec", that message
  // becomes the reason. When it wrote none, the reason names the signal, the time limit or the
  // exit status.
  const Row rows[] = {
      {"abort", "the PDF helper ended by signal 6"},
      {"hang", "the PDF helper gave no answer within 1500 ms"},
      {"fail", "not a readable PDF document"},
      {"grow", "the PDF helper failed with status 3"},  // its allocations hit the address-space limit
      {"socket", "socket: Operation not permitted"},    // its confinement refuses sockets
      {"exec", "exec: Operation not permitted"},        // and running programs
  };
  for (const Row& row : rows) {
    const std::string path = write_file(std::string(row.input) + ".pdf", row.input);
    const auto start = std::chrono::steady_clock::now();
    auto [text, warnings] = extract(path, "pdf", options);
    // Far above the 1500 ms limit, to allow for a slow machine, yet low enough to show that a
    // hanging helper is not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << row.input;
    EXPECT_EQ(text, "") << row.input;
    ASSERT_EQ(warnings.size(), 1u) << row.input;
    EXPECT_EQ(warnings[0], "PDF 解析失败 " + path + ": " + row.why);
  }
  const std::string echo = write_file("echo.pdf", "  text as given  ");
  EXPECT_EQ(extract(echo, "pdf", options).first, "  text as given  ") << "PDF text is not trimmed";

  // A helper that cannot be started at all has to end like one that fails: empty text and one
  // warning.
  options.pdf_helper = dir_.sub("no-such-helper");
  auto [text, warnings] = extract(echo, "pdf", options);
  EXPECT_EQ(text, "");
  EXPECT_EQ(warnings.size(), 1u);
}

// Nothing of this process reaches the helper: not the session bus address (the
// way to the stored account token), not a descriptor opened without
// close-on-exec.
TEST_F(DocumentText, PdfHelperInheritsNoEnvironmentAndNoDescriptor) {
  ExtractionOptions options;
  options.pdf_helper = TROVIA_FAKE_PDF_HELPER;
  const std::string path = write_file("inherited.pdf", "inherited");
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus", 1), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // If one of the numbers 0 to 2 had been free, the new descriptor would have taken it, and the
  // expected "fds: 0 1 2" could not show a leak.
  ASSERT_GE(leaked, 3);
  auto [text, warnings] = extract(path, "pdf", options);
  ::close(leaked);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The fake helper prints its environment variables before the "fds:" line, so this exact match
  // also shows that it was given none.
  EXPECT_EQ(text, "fds: 0 1 2");
  EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings[0]);
}

// A helper taken over by a hostile PDF, started as the extractor starts the real
// one, tries every way out of its confinement; none of them works.
TEST_F(DocumentText, PdfHelperTakenOverCannotEscape) {
  const std::string secret = write_file("private.txt", "the user's secret");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string folder = dir_.sub("home");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // Non-blocking, so that accept at the end returns -1 at once when nobody has connected, instead
  // of waiting for ever.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, so the kernel picks a free one; getsockname then writes
  // it back into the same structure, from where it goes into the helper's input.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  ExtractionOptions options;
  options.pdf_helper = TROVIA_FAKE_PDF_HELPER;
  // The fake helper reads these lines by position: the private file, the folder, then the port.
  const std::string path =
      write_file("hostile.pdf", fmt::format("escape\n{}\n{}\n{}", secret, folder, ntohs(address.sin_port)));
  auto [text, warnings] = extract(path, "pdf", options);
  EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings[0]);

  std::vector<std::string> ways = {"io_uring", "tcp", "socketpair", "ptrace", "process_vm_readv",
                                   "signal to the parent", "write an executable", "executable memory", "fork",
                                   "exec"};
  // Reading is refused only by the kernel's file-system rule; without it the
  // helper may still open files for reading (but not for writing).
  if (platform::kernel_restricts_file_access()) {
    for (const char* way : {"parent memory file", "read a private file", "list a folder"}) ways.push_back(way);
  }
  // Asks for the full line of each way, so an attempt missing from the output fails too, for
  // instance because the helper ended early or its exec worked and the buffered output was lost.
  for (const std::string& way : ways) EXPECT_NE(text.find(way + ": refused\n"), std::string::npos) << way << " in\n" << text;
  EXPECT_EQ(text.find("ESCAPED"), std::string::npos) << text;
  EXPECT_EQ(::accept(listener, nullptr, nullptr), -1) << "the helper reached a loopback listener";
  ::close(listener);
  EXPECT_NE(::access((folder + "/payload").c_str(), F_OK), 0) << "the helper wrote into the home folder";
}

// Real documents of the machine come through the confined helper: its
// allow-list holds everything poppler needs for them.
TEST_F(DocumentText, PdfHelperReadsTheMachinesDocuments) {
  ExtractionOptions options;
  options.pdf_helper = TROVIA_PDF_HELPER;
  std::vector<std::string> found;
  std::error_code ec;
  // With an error code passed in, a failing step ends the walk instead of throwing. Four documents
  // are enough, which bounds the time on a machine with many.
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share", std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && found.size() < 4; it.increment(ec)) {
    // On an error file_size returns the largest possible value, so an entry whose size can't be
    // read fails the comparison and is passed over.
    if (it->path().extension() == ".pdf" && it->is_regular_file(ec) && it->file_size(ec) < (std::uint64_t{8} << 20)) {
      found.push_back(it->path().string());
    }
  }
  // What is installed differs between machines, so finding no PDF skips the test rather than
  // failing it.
  if (found.empty()) GTEST_SKIP() << "no PDF under /usr/share";
  for (const std::string& pdf : found) {
    auto [text, warnings] = extract(pdf, "pdf", options);
    EXPECT_TRUE(warnings.empty()) << pdf << ": " << (warnings.empty() ? "" : warnings[0]);
    EXPECT_NE(text.find_first_not_of(" \n\f\t"), std::string::npos) << pdf << " gave no text";
  }
}

TEST_F(DocumentText, OtherExtensionsGiveNothing) {
  // The content is a sound Word package, so the empty result comes from the kind alone. "docxx"
  // shows that the kind must match in full, and no unknown kind draws a warning.
  const std::string path = write_file("a.doc", docx_of("<w:p><w:t>x</w:t></w:p>"));
  for (const char* kind : {"doc", "", "zip", "docxx"}) EXPECT_EQ(extract(path, kind), std::make_pair(std::string(), std::vector<std::string>{}));
}

}  // namespace
}  // namespace trovia::idx_store::content_extraction
