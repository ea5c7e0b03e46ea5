/*
 * Serves the front end's log needs: writing its messages, naming today's file and uploading that
 * file. For an upload, upload_logs settles the URL and version first, then pack_today_log writes a
 * zip to disk and reads it back, and the bytes go out as one part of a form. Each helper returns
 * its error text, which upload_logs passes on as the reply. The zip on disk is removed once a
 * response has come, whatever its status.
 */
#include "src/ui/log_commands.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "src/platform/file_io.h"
#include "src/platform/private_files.h"
#include "src/ui/desktop_commands.h"
#include "src/ui/http_form.h"
#include "src/ui/log_zip.h"
#include "src/utils/logging.h"
#include "tessera/core/utf8.h"
#include "tessera/log/log.h"

namespace trovia::ui {

namespace json = tessera::json;
using tessera::log::Level;

namespace {

constexpr std::string_view kFrontendTarget = "frontend";

// ASCII lower-casing decides as full Unicode lower-casing would: no other
// character lower-cases to one of the letters of these four names.
Level frontend_level(std::string_view level) {
  std::string lower(level);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "debug") return Level::Debug;
  // Any other name, "info" included, is logged at Info, so an unknown level does not lose the
  // message.
  return Level::Info;
}

bool not_in_file_names(std::int32_t cp) {
  switch (cp) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    // Besides the listed punctuation this covers the control characters below 0x20 and from 0x7F
    // to 0x9F.
    default: return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  }
}

std::string file_error(std::string_view what, const std::error_code& error) {
  return fmt::format("{}: {}", what, platform::os_error_text(error));
}

}  // namespace

std::string_view upload_platform_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  // Reported for every target that is neither Windows nor Apple.
  return "linux";
#endif
}

// Walks the name by whole characters, so a multi-byte one is copied intact and a refused one gives
// a single underscore: "a/b:c" becomes "a_b_c".
std::string file_name_safe_user(std::string_view username) {
  std::string out;
  out.reserve(username.size());
  for (std::size_t i = 0; i < username.size();) {
    const tessera::core::DecodedChar c = tessera::core::decode_utf8(username, i);
    // The code point is looked at only after a successful decode; ill-formed bytes are copied as
    // they are.
    if (c.valid() && not_in_file_names(c.code_point)) {
      out += '_';
    } else {
      out.append(username.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

CommandReply log_from_frontend(CommandEnv&, const Args& args) {
  auto level = args.string("level");
  if (!level) return std::move(level.error());
  auto message = args.string("message");
  if (!message) return std::move(message.error());
  // The message is passed as an argument, not as the format string, so braces in it are printed
  // literally.
  TROVIA_LOG(frontend_level(*level), kFrontendTarget, "{}", *message);
  return reply_null();
}

CommandReply get_current_log_file(CommandEnv& env, const Args&) {
  return reply_json(json::Value::string(utils::day_file_path(env.app_dir, *env.clock)));
}

namespace {

// Holds the bytes to send along with the path, which the caller needs later to delete the file.
struct PackedLog {
  std::string zip_path;
  std::string zip_name;
  std::string bytes;
};

// The upload's steps from the log file to the zip's bytes; the error is the
// command's error text.
std::expected<PackedLog, std::string> pack_today_log(CommandEnv& env, const std::string& user_name) {
  // One reading of the clock gives the log's date, the zip's name and the entry's time, so they
  // agree even when midnight passes during packing.
  const auto now = env.clock->now();
  const std::string date = utils::format_date(env.clock->to_local(now));
  const std::string log_path = fmt::format("{}/{}.log", utils::log_dir_of(env.app_dir), date);
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; it returns false and is reported
  // as a missing log file.
  if (!std::filesystem::exists(log_path, ec)) return std::unexpected(std::string(kNoLogFileText));

  const std::string temp_dir = env.app_dir + "/temp_logs";
  if (!std::filesystem::exists(temp_dir, ec)) {
    if (auto made = platform::create_private_directories(temp_dir); !made) {
      return std::unexpected(file_error("创建临时目录失败", made.error()));
    }
  }
  const std::string zip_name = fmt::format("{}_{}.zip", file_name_safe_user(user_name), date);
  const std::string zip_path = fmt::format("{}/{}", temp_dir, zip_name);

  auto zip = LogZipWriter::create(zip_path);
  if (!zip) return std::unexpected(fmt::format("创建 zip 文件失败: {}", zip.error()));
  if (auto started = zip->start_entry(date + ".log", now); !started) {
    return std::unexpected(fmt::format("添加文件到 zip 失败: {}", started.error()));
  }
  auto log = platform::read_whole_file(log_path);
  if (!log) return std::unexpected(file_error("读取日志文件失败", log.error()));
  if (auto written = zip->write(*log); !written) {
    return std::unexpected(fmt::format("写入 zip 内容失败: {}", written.error()));
  }
  // Must come before the read below: until the archive is finished, the file on disk lacks its
  // central directory.
  if (auto finished = zip->finish(); !finished) {
    return std::unexpected(fmt::format("完成 zip 打包失败: {}", finished.error()));
  }
  auto bytes = platform::read_whole_file(zip_path);
  if (!bytes) return std::unexpected(file_error("读取 zip 文件失败", bytes.error()));
  return PackedLog{zip_path, zip_name, std::move(*bytes)};
}

}  // namespace

CommandReply upload_logs(CommandEnv& env, const Args& args) {
  auto username = args.string("username");
  if (!username) return std::move(username.error());
  auto email = args.optional_string("email");
  if (!email) return std::move(email.error());
  auto server_url = args.optional_string("serverUrl");
  if (!server_url) return std::move(server_url.error());

  std::string base;
  if (*server_url) {
    base = std::move(**server_url);
  } else {
    // The address is copied into base because the settings are only held within this block.
    auto r = env.settings.lock().read();
    if (!r) return reply_error(kPoisonedLockText);
    if (auto it = (**r).ext.find(std::string(kDefaultUploadServerKey)); it != (**r).ext.end()) base = it->second;
    if (base.empty()) return reply_error(kNoUploadServerText);
  }
  const std::string url = base + "/logs/upload";
  if (auto refused = refuse_upload_url(url)) return reply_error(*refused);
  // Fetched before packing, so a failure here leaves no zip behind.
  auto version = app_version(env);
  if (!version) return reply_error(version.error());

  auto zip = pack_today_log(env, *username);
  if (!zip) return reply_error(zip.error());

  std::vector<FormPart> parts;
  // A nullopt file name makes a plain text field; only logFile below carries a file name and
  // content type.
  parts.push_back({"username", *username, std::nullopt, ""});
  parts.push_back({"appVersion", *version, std::nullopt, ""});
  parts.push_back({"platform", std::string(upload_platform_name()), std::nullopt, ""});
  if (*email) parts.push_back({"email", std::move(**email), std::nullopt, ""});
  // Only the bytes are moved out; zip_path must stay intact for the removal after the response.
  parts.push_back({"logFile", std::move(zip->bytes), zip->zip_name, "application/zip"});

  auto response = post_form(url, parts, env.upload_limits);
  if (!response) {
    // Form means a part was refused while the form was built; any other kind is reported as a
    // failed request.
    return reply_error(response.error().kind == FormError::Kind::Form
                           ? fmt::format("设置文件 MIME 类型失败: {}", response.error().text)
                           : fmt::format("上传请求失败: {}", response.error().text));
  }
  std::error_code ignored;
  // A failed delete is ignored, so it cannot turn a finished upload into an error.
  std::filesystem::remove(zip->zip_path, ignored);
  if (response->status >= 200 && response->status <= 299) return reply_json(json::Value::string(std::string(kUploadedText)));
  // An unreadable body is replaced by a fixed text, while an empty one is shown as empty. A 404
  // with the body "no" ends in "(404 Not Found): no".
  return reply_error(fmt::format("上传失败 ({}): {}", http_status_text(response->status),
                                 response->body.value_or("未知错误")));
}

}  // namespace trovia::ui
