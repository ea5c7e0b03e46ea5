/*
 * Reads files whole and replaces them through POSIX descriptors. A replacement runs in a fixed
 * order: write the temporary file, fsync, close, rename, then sync the folder; any failure up to
 * the rename removes the temporary file and returns false.
 */
#include "src/user_setting/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace trovia::user_setting {

std::optional<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the call before any data arrived, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

bool write_all(int fd, std::string_view bytes, const WriteFault* fault) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t chunk = bytes.size() - done;
    if (fault) {
      if (done >= fault->fail_after_bytes) {
        errno = EIO;
        return false;
      }
      // Cuts the chunk to end exactly at the limit: with 25 bytes and a limit of 10, ten are
      // written, then the next round fails with EIO.
      chunk = std::min(chunk, fault->fail_after_bytes - done);
    }
    ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool replace_file_atomically(const std::string& path, std::string_view bytes, const WriteFault* fault) {
  std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  std::string tmp = path + ".tmpXXXXXX";
  // mkostemp overwrites the six X characters in place, so it needs a writable, NUL-terminated
  // copy.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  std::string tmp_path(name.data());
  // mkostemp creates the file 0600; settings are the user's own, keep it so
  // readable as a normal file would be.
  ::fchmod(fd, 0644);
  bool ok = write_all(fd, bytes, fault) && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp_path.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp_path.c_str());
    return false;
  }
  // Makes the rename itself durable; its failure is not reported, as the new file is already in
  // place.
  sync_folder(folder);
  return true;
}

}  // namespace trovia::user_setting
