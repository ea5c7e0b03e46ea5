/*
 * Formats each log record as one escaped line and writes it to a stream. StreamAppender does the
 * work for both appenders, which differ only in where their stream comes from.
 */
#include "src/utils/log_appenders.h"

#include <system_error>
#include <utility>

namespace trovia::utils {

void append_escaped(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&](unsigned code) {
    out += "\\u{";
    if (code >= 0x10) out += kHex[code >> 4];
    out += kHex[code & 0xF];
    out += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(static_cast<unsigned char>(text[++i]));  // U+0080..U+009F, CSI among them
    } else {
      out += static_cast<char>(c);
    }
  }
}

void append_log_line(std::string& out, const tessera::log::Record& record, const LocalClock& clock) {
  append_timestamp(out, clock.to_local(record.time));
  out += " - ";
  out += tessera::log::level_name(record.level);
  out += " - ";
  append_escaped(out, record.target);
  out += " - ";
  append_escaped(out, record.message);
  out += "\r\n";
}

void StreamAppender::append(const tessera::log::Record& record) {
  // Guards line_ as well as the stream; clearing the string keeps its storage for the next record.
  std::lock_guard lock(mutex_);
  line_.clear();
  append_log_line(line_, record, *clock_);
  (void)stream_.write_all(line_);  // a record that cannot be written is lost
}

ConsoleAppender::ConsoleAppender(const LocalClock& clock)
    : StreamAppender(platform::AppendStream::standard_output(), clock) {}

std::expected<std::shared_ptr<FileAppender>, std::error_code> FileAppender::open(const std::string& path,
                                                                                 const LocalClock& clock) {
  auto stream = platform::AppendStream::open_file(path);
  if (!stream) return std::unexpected(stream.error());
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<FileAppender>(new FileAppender(std::move(*stream), clock));
}

}  // namespace trovia::utils
