/*
 * Answers the journal requests from a snapshot held in memory. An enumeration that starts from
 * reference 0 walks the tree into a sorted record array and one shared name buffer; later calls
 * read on from that snapshot, so changes on disk stay unseen until the next start from 0. Each
 * filled buffer opens with the reference to pass to the next call, and the object also remembers
 * which record that reference stood for.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "src/platform/parallel_walk.h"
#include "src/platform/usn_record.h"
#include "src/platform/usn_volume.h"
#include "tessera/common/endian.h"
#include "tessera/json/utf8.h"

namespace trovia::platform {

namespace {

constexpr std::uint64_t kAliasBit = 1ULL << 63;

// Inode 5 becomes 0x8000000000000005. Own and parent references both go through here, so children
// of such a folder still point to it.
std::uint64_t reference_of(std::uint64_t inode) {
  return inode == kRootFileReference || inode == kRootFileReferenceLong ? inode | kAliasBit : inode;
}

class LinuxUsnVolume final : public UsnVolume {
 public:
  // Takes ownership of fd, which the destructor closes. The path is kept too, since the walk
  // starts from it.
  LinuxUsnVolume(int fd, std::string mount_point) : fd_(fd), mount_point_(std::move(mount_point)) {}
  ~LinuxUsnVolume() override { ::close(fd_); }

  std::expected<UsnJournalData, int> query_usn_journal() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(errno);
    // There is no journal to take a position from; the time in 100 ns units
    // grows the way a journal's next position does.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // One second is 10,000,000 of these ticks.
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return UsnJournalData{static_cast<std::uint64_t>(st.st_dev), static_cast<std::int64_t>(ticks)};
  }

  std::expected<std::uint32_t, int> enum_usn_data(const MftEnumData& in, std::span<std::uint8_t> out) override {
    if (out.size() < kEnumContinuationSize) return std::unexpected(EINVAL);
    std::size_t at;
    if (in.start_file_reference_number == 0) {
      scan();
      at = 0;
    } else if (issued_ && in.start_file_reference_number == issued_reference_) {
      // A search would not do here: when one reference has more records than a buffer holds, it
      // would return to the first of them and hand out the same ones without end.
      at = issued_index_;
    } else {
      // Any other start goes to the first record whose reference is not below it. Before a first
      // scan the array is empty, so such a call ends with the end-of-data error.
      at = static_cast<std::size_t>(
          std::lower_bound(records_.begin(), records_.end(), in.start_file_reference_number,
                           [](const Record& r, std::uint64_t ref) { return r.reference < ref; }) -
          records_.begin());
    }
    if (at >= records_.size()) return std::unexpected(kErrorHandleEof);

    std::size_t written = kEnumContinuationSize;
    std::size_t first = at;
    while (at < records_.size()) {
      const Record& r = records_[at];
      std::size_t size = usn_record_size(r.name_length);
      if (written + size > out.size()) break;
      written += encode_usn_record(out.subspan(written), {r.reference, r.parent_reference, r.attributes, name_of(r)});
      ++at;
    }
    if (at == first) return std::unexpected(EINVAL);  // not even one record fits
    // Records of one reference stay in one buffer: step back to where the
    // reference began, unless the buffer would be left empty.
    if (at < records_.size() && records_[at].reference == records_[at - 1].reference) {
      // With references 7, 9, 9, 9 and room for three records, at is 3 and begin goes back to 1;
      // two sizes are taken off, and the next call starts at the first 9.
      std::size_t begin = at;
      while (begin > first && records_[begin - 1].reference == records_[at].reference) --begin;
      if (begin > first) {
        for (std::size_t k = begin; k < at; ++k) written -= usn_record_size(records_[k].name_length);
        at = begin;
      }
    }
    issued_ = true;
    issued_index_ = at;
    // Past the last record, one more than its reference is issued, so that the next call finds
    // nothing left.
    issued_reference_ = at < records_.size() ? records_[at].reference : records_.back().reference + 1;
    if (issued_reference_ == 0) issued_reference_ = records_.back().reference;  // wrapped: any value but 0
    tessera::common::store_u64_le(out.data(), issued_reference_);
    return static_cast<std::uint32_t>(written);
  }

 private:
  // One record; its UTF-16LE name lies in names_.
  struct Record {
    std::uint64_t reference;
    std::uint64_t parent_reference;
    std::uint32_t attributes;
    // In bytes: "." takes 2.
    std::uint32_t name_length;
    // An offset stays valid when names_ reallocates during the scan; a pointer would not.
    std::size_t name_offset;
  };
  std::string_view name_of(const Record& r) const { return std::string_view(names_).substr(r.name_offset, r.name_length); }

  void scan() {
    records_.clear();
    names_.clear();
    // The remembered index belongs to the old array and must not be applied to the new one.
    issued_ = false;
    ParallelWalk walk(mount_point_, WalkOptions{.threads = 0, .skip_hidden = false, .process_read_dir = {}});
    // Set by the depth 0 item, which has to arrive before its children for them to get parent 5.
    std::uint64_t root_inode = 0;
    for (std::vector<WalkItem> batch = walk.next_batch(); !batch.empty(); batch = walk.next_batch()) {
      for (WalkItem& item : batch) {
        if (!item) continue;  // an unreadable folder: its own record is there, its contents are not
        Record r;
        r.attributes = item->is_dir ? kFileAttributeDirectory : 0;
        r.name_offset = names_.size();
        if (item->depth == 0) {
          root_inode = item->inode;
          r.reference = kRootFileReference;
          r.parent_reference = kRootFileReference;
          tessera::json::append_utf16le(names_, ".");
        } else {
          r.reference = reference_of(item->inode);
          r.parent_reference = item->parent_inode == root_inode ? kRootFileReference : reference_of(item->parent_inode);
          tessera::json::append_utf16le(names_, item->name);
        }
        r.name_length = static_cast<std::uint32_t>(names_.size() - r.name_offset);
        records_.push_back(r);
      }
    }
    // The binary search and the grouping of hard links both need this order.
    std::stable_sort(records_.begin(), records_.end(),
                     [](const Record& a, const Record& b) { return a.reference < b.reference; });
  }

  int fd_;
  std::string mount_point_;
  std::vector<Record> records_;
  std::string names_;
  bool issued_ = false;
  std::size_t issued_index_ = 0;
  std::uint64_t issued_reference_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<UsnVolume>, int> open_volume(const std::string& mount_point) {
  // O_DIRECTORY makes the open fail when the path is not a folder.
  int fd = ::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return std::unique_ptr<UsnVolume>(new LinuxUsnVolume(fd, mount_point));
}

}  // namespace trovia::platform
