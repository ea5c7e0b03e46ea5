// Builds a transducer from keys given in strictly increasing byte order, each
// with a u64 output, writing nodes as soon as no later key can change them.
//
// Only the path of the last key is held in memory (the unfinished nodes); equal
// nodes are shared through the registry of recently written nodes. Outputs are
// pushed towards the root: a transition carries what the keys below it share.
// The bytes are those described in fst.h and node.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/fst/fst_error.h"
#include "tessera/fst/node.h"
#include "tessera/fst/registry.h"
#include "tessera/common/write.h"

namespace tessera::fst {

class FstBuilder {
 public:
  struct Options {
    std::size_t registry_table_size = 10000;
    std::size_t registry_mru_size = 2;
  };

  // Writes through `sink`, which must outlive the builder; the header is written
  // at once. Addresses count from the builder's first byte.
  static FstResult<FstBuilder> new_writer(common::Write& sink, std::uint64_t type);
  static FstResult<FstBuilder> new_writer(common::Write& sink, std::uint64_t type, Options options);
  // Builds into memory; cannot fail.
  static FstBuilder new_vec(std::uint64_t type);
  static FstBuilder new_vec(std::uint64_t type, Options options);

  FstBuilder(FstBuilder&&) noexcept = default;
  FstBuilder& operator=(FstBuilder&&) noexcept = default;

  // Fails with DuplicateKey or OutOfOrder (the builder is then unchanged and
  // stays usable) or with an I/O error of the sink (the builder is then spent).
  FstResult<void> insert(std::span<const std::uint8_t> key, std::uint64_t output);

  // Writes the remaining nodes and the trailer and flushes the sink.
  FstResult<void> finish();
  // The finished bytes of a builder made by new_vec.
  std::vector<std::uint8_t> finish_vec();

  // Number of keys inserted.
  std::uint64_t len() const { return len_; }
  // Bytes produced so far.
  std::uint64_t bytes_written() const { return flushed_ + buf_.size(); }

 private:
  struct UnfinishedNode {
    PendingNode node;
    bool has_last = false;
    std::uint8_t last_inp = 0;
    std::uint64_t last_out = 0;
    // The sum of last_out over the nodes above this one on the path: what
    // the last key's output put on the transitions that lead here.
    std::uint64_t out_above = 0;
  };

  FstBuilder(common::Write* sink, std::uint64_t type, Options options);

  // Makes an empty node the deepest of the unfinished path.
  UnfinishedNode& push_node();
  // push_node for a stack with room for the node.
  UnfinishedNode& next_node();
  // Takes from `output` what the first `prefix` transitions of the path
  // carry, after moving down what exceeds it on each.
  void set_prefix_output(std::size_t prefix, std::uint64_t& output);
  FstResult<void> compile_from(std::size_t depth);
  // Writes the node unless the registry holds an equal one and returns its
  // address. `is_new` tells that it has a transition to the node the compile
  // just before wrote, which no registered node can have: it is written and
  // waits in new_nodes_ to be registered. `written` tells whether it was
  // written.
  FstResult<std::uint64_t> compile(const PendingNode& node, bool is_new, bool& written);
  void add_key_suffix(std::span<const std::uint8_t> suffix, std::uint64_t output);
  FstResult<void> finish_nodes();
  FstResult<void> flush_buffer();

  common::Write* sink_ = nullptr;  // none: the vector form
  std::vector<std::uint8_t> buf_;
  std::uint64_t flushed_ = 0;
  // The unfinished path: stack_[0 .. depth_) are live; entries past depth_ keep
  // their capacity for reuse.
  std::vector<UnfinishedNode> stack_;
  std::size_t depth_ = 0;
  Registry registry_;
  // The nodes compile_from wrote after one it wrote: each points at the one
  // before, so none can be found in the registry, which takes them all when
  // compile_from ends (they are the unfinished nodes it popped, intact
  // until then).
  std::vector<Registry::NewNode> new_nodes_;
  // The unfinished path spells it: stack_[i].last_inp is its byte i.
  std::optional<std::vector<std::uint8_t>> last_key_;
  std::uint64_t last_addr_ = kNoAddress;
  std::uint64_t len_ = 0;
};

}  // namespace tessera::fst
