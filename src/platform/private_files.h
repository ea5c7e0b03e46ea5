// Files and folders that only their owner may reach: everything the program
// keeps in its application-data folder (settings, logs, the index with the
// text of the user's documents, the content queue, the state store, the web
// view's storage, downloads).
//
// The folders the program creates there are 0700 and its files 0600, whatever
// the umask. A folder left by an older version, or by another program, is made
// private at start by make_tree_private: the folder itself becomes 0700 and
// every entry beneath it loses its group and other bits. Symbolic links are
// never followed: neither their targets' modes nor what lies beneath them change.
//
// Concurrency: free of shared state; any thread may call.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace trovia::platform {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Creates `path` and each missing folder above it as 0700; folders that exist
// keep their modes. The error is the operating system's (ENOTDIR when a
// component is no folder).
std::expected<void, std::error_code> create_private_directories(const std::string& path);

// Makes `folder` (which must exist; a link to a folder is followed at this one
// place, as it is where the data lives) 0700 and strips the group and other bits
// of everything beneath it, folders before their entries. Entries that vanish
// while it runs are skipped; the first other failure is the error, after the
// rest has been done.
std::expected<void, std::error_code> make_tree_private(const std::string& folder);

}  // namespace trovia::platform
