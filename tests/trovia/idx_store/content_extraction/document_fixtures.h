// Documents for the extraction tests and benchmarks: zip archives written member
// by member, with the compression method chosen per member (stored, deflate,
// bzip2, zstd) and the central directory in the order the members were added;
// Office parts around given XML; small PDF files.
#pragma once

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

namespace trovia::idx_store::content_extraction::testing {

enum class Method : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Zstd = 93 };

class ZipFixture {
 public:
  ZipFixture& add(std::string name, const std::string& data, Method method = Method::Deflate) {
    Member m{std::move(name), method, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                                           static_cast<uInt>(data.size()))),
             static_cast<std::uint32_t>(data.size()), compress(data, method), 0};
    members_.push_back(std::move(m));
    return *this;
  }

  // Lists the members in the central directory in the reverse of the order
  // their data is stored in.
  ZipFixture& reverse_directory() {
    reversed_ = true;
    return *this;
  }

  // The archive's bytes.
  std::string bytes() {
    std::string out;
    for (Member& m : members_) {
      m.offset = static_cast<std::uint32_t>(out.size());
      u32(out, 0x04034b50);
      header_fields(out, m);
      out += m.name;
      out += m.compressed;
    }
    const auto directory = static_cast<std::uint32_t>(out.size());
    std::vector<const Member*> listed;
    for (const Member& m : members_) listed.push_back(&m);
    if (reversed_) std::reverse(listed.begin(), listed.end());
    for (const Member* entry : listed) {
      const Member& m = *entry;
      u32(out, 0x02014b50);
      u16(out, 63);  // made by
      header_fields(out, m);
      u16(out, 0);  // comment length
      u16(out, 0);  // disk
      u16(out, 0);  // internal attributes
      u32(out, 0);  // external attributes
      u32(out, m.offset);
      out += m.name;
    }
    const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint16_t>(members_.size()));
    u16(out, static_cast<std::uint16_t>(members_.size()));
    u32(out, directory_size);
    u32(out, directory);
    u16(out, 0);
    return out;
  }

  void write(const std::string& path) {
    std::ofstream(path, std::ios::binary) << bytes();
  }

 private:
  struct Member {
    std::string name;
    Method method;
    std::uint32_t crc;
    std::uint32_t size;
    std::string compressed;
    std::uint32_t offset;
  };

  static void u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  static void u32(std::string& out, std::uint32_t v) {
    u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(out, static_cast<std::uint16_t>(v >> 16));
  }
  // version needed .. extra length, shared by local and central headers.
  static void header_fields(std::string& out, const Member& m) {
    u16(out, m.method == Method::Zstd ? 63 : m.method == Method::Bzip2 ? 46 : 20);
    u16(out, 0x0800);  // names are UTF-8
    u16(out, static_cast<std::uint16_t>(m.method));
    u16(out, 0);       // time
    u16(out, 0x21);    // date
    u32(out, m.crc);
    u32(out, static_cast<std::uint32_t>(m.compressed.size()));
    u32(out, m.size);
    u16(out, static_cast<std::uint16_t>(m.name.size()));
    u16(out, 0);
  }

  static std::string compress(const std::string& data, Method method) {
    switch (method) {
      case Method::Stored: return data;
      case Method::Deflate: {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
      }
      case Method::Bzip2: {
        unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
        std::string out(size, '\0');
        BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0);
        out.resize(size);
        return out;
      }
      case Method::Zstd: {
        std::string out(ZSTD_compressBound(data.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
        return out;
      }
    }
    return data;
  }

  std::vector<Member> members_;
  bool reversed_ = false;
};

// Word, Excel and PowerPoint parts around the given body XML.
inline std::string docx_document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}
inline std::string xlsx_sheet(const std::string& rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
}
inline std::string xlsx_shared(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst count=\"9\" uniqueCount=\"9\">" + entries + "</sst>";
}
inline std::string pptx_slide(const std::string& paragraphs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:sld><p:cSld><p:spTree><p:sp><p:txBody>" + paragraphs +
         "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// A PDF file of the given objects (numbered from 1, the first the catalog),
// with its cross-reference table counted.
inline std::string pdf_of(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

// A PDF of `pages` pages, page i showing the text "Page i of the test".
inline std::string pdf_with_pages(int pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    const int page = 4 + 2 * i, content = page + 1;
    kids += fmt::format("{} 0 R ", page);
    const std::string stream = fmt::format("BT /F1 24 Tf 72 700 Td (Page {} of the test) Tj ET", i + 1);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                  "/Resources << /Font << /F1 3 0 R >> >> >>",
                                  content));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  objects.insert(objects.begin() + 2, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return pdf_of(objects);
}

// One page whose text "中文测试" is drawn in a font of the predefined CMap
// UniGB-UCS2-H without a ToUnicode map: to read it, poppler needs its data files
// (the CMap and the Unicode table of the Adobe-GB1 collection).
inline std::string pdf_with_cjk_text() {
  const std::string stream = "BT /F1 24 Tf 72 700 Td <4E2D65876D4B8BD5> Tj ET";
  return pdf_of({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [6 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 3 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream),
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (GB1) /Supplement 4 >> /FontDescriptor 7 0 R >>",
      "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>",
  });
}

}  // namespace trovia::idx_store::content_extraction::testing
