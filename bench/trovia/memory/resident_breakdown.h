// Where a running process's resident memory lies, read from /proc/<pid>/smaps and
// sorted into holders:
//
//   heap          malloc's main heap ([heap]) and its per-thread arenas (anonymous
//                 mappings of 64 MiB reserved, aligned to their size, whose unused
//                 tail, if any, is inaccessible)
//   thread stacks the mapping holding the stack pointer of each thread (read from
//                 /proc/<pid>/task/<tid>/syscall; an idle thread waits in a system
//                 call) and the main thread's [stack]
//   other anon    every other private anonymous mapping: allocations of 128 KiB or
//                 more, the engine's page pool, GTK's and WebKit's own mappings
//   index files   mapped files below `index_folder`: clean file pages, which the
//                 kernel takes back whenever it needs memory, yet counted in the
//                 resident size
//   GL driver     the GL stack's shared objects (libGL*, libEGL*, the mesa drivers under
//                 dri/, libLLVM that llvmpipe compiles with, libgallium)
//   libraries     the program and every other shared object it loaded
//   other files   every other mapped file (fonts, icon caches, locale data)
//   shared memory memfd, System V and device mappings (the display's buffers)
//
// Each holder gives its resident kibibytes, and for anonymous memory the part
// given back lazily (MADV_FREE, "LazyFree"), which the kernel takes first. The
// largest single mappings are kept too, to name the holders a class hides, and
// each shared object's resident size (all its mappings together), to tell which
// library the libraries' share is.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace trovia_bench {

struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string perms;
  std::string name;
  std::uint64_t rss_kib = 0;
  std::uint64_t lazy_free_kib = 0;
};

struct ResidentBreakdown {
  std::map<std::string, std::uint64_t> rss_kib;                // by holder
  std::map<std::string, std::uint64_t> lazy_free_kib;          // by holder
  std::vector<std::pair<std::uint64_t, std::string>> largest;  // (kib, what), largest first
  std::map<std::string, std::uint64_t> library_kib;            // by shared object's path
  std::uint64_t total_kib = 0;
};

inline std::vector<Mapping> read_smaps(pid_t pid) {
  std::vector<Mapping> maps;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A mapping's header: "start-end perms offset dev inode [name]"; its fields
    // are "Key:   value kB".
    const std::size_t colon = line.find(':');
    const std::size_t dash = line.find('-');
    if (dash != std::string::npos && (colon == std::string::npos || dash < colon) &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      std::istringstream header(line);
      std::string range, offset, dev, inode;
      Mapping m;
      header >> range >> m.perms >> offset >> dev >> inode;
      std::getline(header >> std::ws, m.name);
      m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
      m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
      maps.push_back(std::move(m));
      continue;
    }
    if (maps.empty() || colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    if (key != "Rss" && key != "LazyFree") continue;
    const std::uint64_t kib = std::stoull(line.substr(colon + 1));
    (key == "Rss" ? maps.back().rss_kib : maps.back().lazy_free_kib) = kib;
  }
  return maps;
}

// The stack pointers of the threads of `pid` that wait in a system call.
inline std::vector<std::uint64_t> thread_stack_pointers(pid_t pid) {
  std::vector<std::uint64_t> sps;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    // "nr arg1 ... arg6 sp pc", or "running" / "-1 sp pc".
    std::ifstream in(it->path() / "syscall");
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    if (fields.size() >= 3) sps.push_back(std::stoull(fields[fields.size() - 2], nullptr, 16));
  }
  return sps;
}

// Whether the file mapped at `path` belongs to the GL stack.
inline bool is_gl_driver(const std::string& path) {
  const std::string file = std::filesystem::path(path).filename().string();
  for (std::string_view prefix : {"libGL", "libEGL", "libLLVM", "libgallium", "libglapi", "libgbm"}) {
    if (file.starts_with(prefix)) return true;
  }
  return path.find("/dri/") != std::string::npos && file.find(".so") != std::string::npos;
}

inline std::string fmt_count(int n) { return " x" + std::to_string(n); }

inline ResidentBreakdown resident_breakdown(pid_t pid, const std::string& index_folder) {
  const std::vector<Mapping> maps = read_smaps(pid);
  const std::vector<std::uint64_t> sps = thread_stack_pointers(pid);
  constexpr std::uint64_t kArenaSize = std::uint64_t{64} << 20;
  ResidentBreakdown out;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const Mapping& m = maps[i];
    const bool anonymous = m.name.empty() || m.name.starts_with("[anon");
    std::string holder;
    if (m.name == "[heap]") {
      holder = "heap";
    } else if (m.name == "[stack]" || (anonymous && std::any_of(sps.begin(), sps.end(), [&](std::uint64_t sp) {
                                         return sp >= m.start && sp < m.end;
                                       }))) {
      holder = "thread stacks";
    } else if (anonymous && m.perms.starts_with("rw") && m.start % kArenaSize == 0 &&
               (m.end - m.start == kArenaSize ||
                (i + 1 < maps.size() && maps[i + 1].start == m.end && maps[i + 1].perms.starts_with("---") &&
                 maps[i + 1].end - m.start == kArenaSize))) {
      holder = "heap";
    } else if (anonymous) {
      holder = "other anon";
    } else if (m.name.starts_with("[")) {
      holder = "kernel ([vdso] ...)";
    } else if (!index_folder.empty() && m.name.starts_with(index_folder)) {
      holder = "index files";
    } else if (m.name.starts_with("/memfd:") || m.name.starts_with("/dev/") || m.name.starts_with("/SYSV")) {
      holder = "shared memory";
    } else if (is_gl_driver(m.name)) {
      holder = "GL driver";
    } else if (m.name.find(".so") != std::string::npos || m.perms.find('x') != std::string::npos) {
      holder = "libraries";
    } else {
      holder = "other files";
    }
    out.rss_kib[holder] += m.rss_kib;
    if (holder == "libraries" || holder == "GL driver") out.library_kib[m.name] += m.rss_kib;
    out.lazy_free_kib[holder] += m.lazy_free_kib;
    out.total_kib += m.rss_kib;
    if (m.rss_kib >= 512) {
      std::string what = holder + ": " + (m.name.empty() ? std::string("anonymous") : m.name);
      char range[48];
      std::snprintf(range, sizeof range, " @%llx", static_cast<unsigned long long>(m.start));
      out.largest.emplace_back(m.rss_kib, what + range);
    }
  }
  std::sort(out.largest.begin(), out.largest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// Prints the holders, largest first, the `top` largest mappings and the `top`
// largest shared objects.
inline void print_breakdown(const ResidentBreakdown& b, std::size_t top = 10) {
  std::vector<std::pair<std::uint64_t, std::string>> holders;
  for (const auto& [name, kib] : b.rss_kib) holders.emplace_back(kib, name);
  std::sort(holders.begin(), holders.end(), std::greater<>());
  std::printf("    resident %.1f MiB by holder:\n", static_cast<double>(b.total_kib) / 1024.0);
  for (const auto& [kib, name] : holders) {
    const std::uint64_t lazy = b.lazy_free_kib.at(name);
    std::printf("      %-20s %8.1f MiB", name.c_str(), static_cast<double>(kib) / 1024.0);
    if (lazy > 0) std::printf("  (%.1f MiB of it lazily freed)", static_cast<double>(lazy) / 1024.0);
    std::printf("\n");
  }
  std::printf("    largest mappings:\n");
  for (std::size_t i = 0; i < std::min(top, b.largest.size()); ++i)
    std::printf("      %8.1f MiB  %s\n", static_cast<double>(b.largest[i].first) / 1024.0, b.largest[i].second.c_str());
  std::vector<std::pair<std::uint64_t, std::string>> libraries;
  for (const auto& [path, kib] : b.library_kib) libraries.emplace_back(kib, path);
  std::sort(libraries.begin(), libraries.end(), std::greater<>());
  std::printf("    largest libraries (%zu mapped):\n", libraries.size());
  for (std::size_t i = 0; i < std::min(top * 2, libraries.size()); ++i)
    std::printf("      %8.2f MiB  %s\n", static_cast<double>(libraries[i].first) / 1024.0,
                std::filesystem::path(libraries[i].second).filename().c_str());
  std::fflush(stdout);
}

// Prints the threads of `pid` by name, with how many share each name.
inline void print_thread_names(pid_t pid) {
  std::map<std::string, int> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path() / "comm");
    std::string name;
    std::getline(in, name);
    ++names[name];
  }
  std::printf("    threads:");
  for (const auto& [name, n] : names) std::printf(" %s%s", name.c_str(), n > 1 ? fmt_count(n).c_str() : "");
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace trovia_bench
