// The log commands: a line of the front end into the program's log, the path of
// today's log file, and the upload of that file to the log server.
//
// upload_logs, in order; each failure ends it with its text:
//   the upload URL: `serverUrl`, or the setting default_upload_server, followed
//     by "/logs/upload" (nothing trimmed); it must be https, or http to this
//     machine, and is checked before anything is read or sent
//   today's log file                      "当前日志文件不存在"
//   "<app data>/temp_logs", made when missing     "创建临时目录失败: {}"
//   "<user>_<date>.zip" there, the user name with \ / : * ? " < > | and control
//     characters turned into "_"          "创建 zip 文件失败: {}"
//   its one entry "<date>.log" (log_zip.h) "添加文件到 zip 失败: {}"
//   the log file read whole               "读取日志文件失败: {}"
//   written into the entry                "写入 zip 内容失败: {}"
//   the archive finished                  "完成 zip 打包失败: {}"
//   the zip read back                     "读取 zip 文件失败: {}"
//   the form: username, appVersion, platform, email (only when given), logFile
//     (the zip, "application/zip")        "设置文件 MIME 类型失败: {}"
//   the POST, within CommandEnv::upload_limits; no response at all
//                                         "上传请求失败: {}"
//   a response: the zip is deleted; 2xx replies "日志上传成功", anything else
//                                         "上传失败 (<status> <reason>): <body>"
// The zip stays in temp_logs when a step before the response failed; the next
// upload of the same user on the same day overwrites it.
#pragma once

#include <string>
#include <string_view>

#include "src/ui/command.h"

namespace trovia::ui {

// The ext key of the settings that holds the log server's base URL, used when
// the front end gives none. No server is built in.
inline constexpr std::string_view kDefaultUploadServerKey = "default_upload_server";

inline constexpr std::string_view kUploadedText = "日志上传成功";
inline constexpr std::string_view kNoLogFileText = "当前日志文件不存在";
inline constexpr std::string_view kNoUploadServerText =
    "未设置日志上传服务器: 请在 preference.json 的 ext 中填写 default_upload_server";

// The platform the program runs on, as the upload reports it.
std::string_view upload_platform_name();

// `username` with each character a file name may not hold turned into "_".
std::string file_name_safe_user(std::string_view username);

CommandReply log_from_frontend(CommandEnv& env, const Args& args);
CommandReply get_current_log_file(CommandEnv& env, const Args& args);
CommandReply upload_logs(CommandEnv& env, const Args& args);

}  // namespace trovia::ui
