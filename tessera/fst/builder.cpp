#include "tessera/fst/builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tessera/core/check.h"
#include "tessera/fst/bytes.h"

namespace tessera::fst {
namespace {

// The writer form hands its bytes to the sink in chunks of about this size.
constexpr std::size_t kFlushThreshold = 64 * 1024;
constexpr std::size_t kInitialDepth = 64;

}  // namespace

FstBuilder::FstBuilder(common::Write* sink, std::uint64_t type, Options options)
    : sink_(sink), registry_(options.registry_table_size, options.registry_mru_size) {
  put_u64_le(buf_, kVersion);
  put_u64_le(buf_, type);
  stack_.reserve(kInitialDepth);
  push_node();
}

FstResult<FstBuilder> FstBuilder::new_writer(common::Write& sink, std::uint64_t type) {
  return new_writer(sink, type, Options{});
}

FstResult<FstBuilder> FstBuilder::new_writer(common::Write& sink, std::uint64_t type, Options options) {
  FstBuilder builder(&sink, type, options);
  if (auto r = builder.flush_buffer(); !r) return std::unexpected(std::move(r.error()));
  return builder;
}

FstBuilder FstBuilder::new_vec(std::uint64_t type) { return FstBuilder(nullptr, type, Options{}); }

FstBuilder FstBuilder::new_vec(std::uint64_t type, Options options) {
  return FstBuilder(nullptr, type, options);
}

FstBuilder::UnfinishedNode& FstBuilder::push_node() {
  if (depth_ == stack_.size()) stack_.emplace_back();
  return next_node();
}

FstBuilder::UnfinishedNode& FstBuilder::next_node() {
  UnfinishedNode& u = stack_[depth_++];
  u.node.clear();
  u.has_last = false;
  u.last_inp = 0;
  u.last_out = 0;
  u.out_above = 0;
  return u;
}

namespace {

// The length of the prefix that `a` and `b` share, eight bytes at a time.
std::size_t fst_common_prefix_len(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      const std::uint64_t diff = x ^ y;
      return i + static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                                       : std::countl_zero(diff)) /
                     8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

FstResult<void> FstBuilder::insert(std::span<const std::uint8_t> key, std::uint64_t output) {
  // The unfinished path is the last key's: the key shares with it the
  // prefix that the two keys share.
  std::size_t prefix = 0;
  if (last_key_) {
    std::vector<std::uint8_t>& last = *last_key_;
    prefix = fst_common_prefix_len(key, last);
    if (prefix == key.size() && prefix == last.size()) {
      return std::unexpected(FstError(RawFstError::duplicate_key(key)));
    }
    if (prefix == key.size() || (prefix < last.size() && key[prefix] < last[prefix])) {
      return std::unexpected(FstError(RawFstError::out_of_order(last, key)));
    }
    last.resize(prefix);
    last.insert(last.end(), key.begin() + static_cast<std::ptrdiff_t>(prefix), key.end());
  } else {
    last_key_.emplace(key.begin(), key.end());
  }

  if (key.empty()) {  // necessarily the first key
    len_ = 1;
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = output;
    return {};
  }

  set_prefix_output(prefix, output);
  ++len_;
  if (auto r = compile_from(prefix); !r) return r;
  add_key_suffix(key.subspan(prefix), output);
  return {};
}

// Each transition on the shared prefix keeps the smaller of its output and
// the key's remaining output; the excess moves down onto every output leaving
// the node below. When the key's output covers what the whole prefix carries
// (always, for outputs that grow with the keys, as ordinals do), no
// transition has an excess and the prefix is left as it is.
void FstBuilder::set_prefix_output(std::size_t prefix, std::uint64_t& output) {
  const std::uint64_t carried = stack_[prefix].out_above;
  if (output >= carried) {
    output -= carried;
    return;
  }
  for (std::size_t i = 0; i < prefix; ++i) {
    UnfinishedNode& u = stack_[i];
    const std::uint64_t common = std::min(output, u.last_out);
    const std::uint64_t excess = u.last_out - common;
    u.last_out = common;
    if (excess != 0) {
      UnfinishedNode& below = stack_[i + 1];
      if (below.node.is_final) below.node.final_output += excess;
      for (Transition& t : below.node.trans) t.out += excess;
      if (below.has_last) below.last_out += excess;
    }
    output -= common;
  }
  for (std::size_t i = 0; i < prefix; ++i) stack_[i + 1].out_above = stack_[i].out_above + stack_[i].last_out;
}

// Writes every unfinished node deeper than `depth`, deepest first, and points the
// pending transition of the node at `depth` to what was written below it.
FstResult<void> FstBuilder::compile_from(std::size_t depth) {
  std::uint64_t addr = kNoAddress;
  // Whether the node compiled last was written just now: then the next one,
  // which points at it, is new too (and so on up the path).
  bool written = false;
  while (depth_ > depth + 1) {
    UnfinishedNode& u = stack_[--depth_];
    if (addr != kNoAddress) {
      u.node.trans.push_back(Transition{u.last_inp, u.last_out, addr});
      u.has_last = false;
    }
    TESSERA_CHECK(!u.has_last, "the deepest unfinished node has no pending transition");
    const bool is_new = written;
    auto compiled = compile(u.node, is_new, written);
    if (!compiled) {
      new_nodes_.clear();
      return std::unexpected(std::move(compiled.error()));
    }
    addr = *compiled;
    TESSERA_CHECK(addr != kNoAddress, "a compiled node has an address");
  }
  registry_.insert_new(new_nodes_);
  new_nodes_.clear();
  UnfinishedNode& top = stack_[depth];
  if (top.has_last) {
    TESSERA_CHECK(addr != kNoAddress, "a pending transition points at a compiled node");
    top.node.trans.push_back(Transition{top.last_inp, top.last_out, addr});
    top.has_last = false;
  }
  return {};
}

FstResult<std::uint64_t> FstBuilder::compile(const PendingNode& node, bool is_new, bool& written) {
  written = false;
  if (node.is_final && node.trans.empty() && node.final_output == 0) return kEmptyAddress;
  Registry::Entry entry;
  if (!is_new) {
    entry = registry_.find(node);
    if (entry.found()) return entry.addr;
  }
  written = true;
  encode_node(buf_, bytes_written(), node, last_addr_);
  last_addr_ = bytes_written() - 1;
  if (is_new) new_nodes_.push_back({&node, last_addr_});
  if (entry.cell != nullptr) entry.cell->addr = last_addr_;
  if (sink_ != nullptr && buf_.size() >= kFlushThreshold) {
    if (auto r = flush_buffer(); !r) return std::unexpected(std::move(r.error()));
  }
  return last_addr_;
}

void FstBuilder::add_key_suffix(std::span<const std::uint8_t> suffix, std::uint64_t output) {
  TESSERA_CHECK(!suffix.empty(), "a key suffix has at least one byte");
  std::uint64_t out_above = 0;
  {
    UnfinishedNode& deepest = stack_[depth_ - 1];
    deepest.has_last = true;
    deepest.last_inp = suffix[0];
    deepest.last_out = output;
    out_above = deepest.out_above + output;
  }
  // Room for the whole suffix at once, so that each of its nodes (a key of a
  // path adds a dozen) is taken without a check.
  if (stack_.size() < depth_ + suffix.size()) stack_.resize(depth_ + suffix.size());
  for (std::size_t i = 1; i < suffix.size(); ++i) {
    UnfinishedNode& u = next_node();
    u.has_last = true;
    u.last_inp = suffix[i];
    u.out_above = out_above;
  }
  UnfinishedNode& last = next_node();
  last.node.is_final = true;
  last.out_above = out_above;
}

FstResult<void> FstBuilder::finish_nodes() {
  if (auto r = compile_from(0); !r) return r;
  TESSERA_CHECK(depth_ == 1 && !stack_[0].has_last, "only the root is left unfinished");
  depth_ = 0;
  bool written = false;
  auto root = compile(stack_[0].node, false, written);
  if (!root) return std::unexpected(std::move(root.error()));
  put_u64_le(buf_, len_);
  put_u64_le(buf_, *root);
  return {};
}

FstResult<void> FstBuilder::flush_buffer() {
  if (sink_ == nullptr || buf_.empty()) return {};
  if (auto r = sink_->write_all(buf_); !r) return std::unexpected(FstError(std::move(r.error())));
  flushed_ += buf_.size();
  buf_.clear();
  return {};
}

FstResult<void> FstBuilder::finish() {
  if (auto r = finish_nodes(); !r) return r;
  if (auto r = flush_buffer(); !r) return r;
  if (sink_ != nullptr) {
    if (auto r = sink_->flush(); !r) return std::unexpected(FstError(std::move(r.error())));
  }
  return {};
}

std::vector<std::uint8_t> FstBuilder::finish_vec() {
  TESSERA_CHECK(sink_ == nullptr, "finish_vec is for builders made by new_vec");
  auto r = finish_nodes();
  TESSERA_CHECK(r.has_value(), "building in memory cannot fail");
  return std::move(buf_);
}

}  // namespace tessera::fst
