// What the opener plugin agrees to open with the desktop's default program. It opens only
//   - an existing local file or folder, by absolute path, inside the command's path scope;
//   - a URL whose text matches one of its plugin's URL patterns ("https://*": the URL
//     begins with "https://", the scheme compared without case) and no deny pattern.
// Anything else is refused with a text, before anything is launched. Launching itself goes
// through GIO (gtk_shell.cpp), never through a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/shell/access_table.h"

namespace trovia::shell {

// The path to open, or the refusal.
std::expected<std::string, std::string> check_open_path(std::string_view path, const AccessGrant& grant);

// The URL to open, or the refusal.
std::expected<std::string, std::string> check_open_url(std::string_view url, const AccessGrant& grant);

}  // namespace trovia::shell
