/*
 * Filters log records by target and level and hands them to appenders, under one process-wide
 * configuration behind a reader-writer lock. install() replaces the configuration under the
 * exclusive lock and raises the generation; level checks and dispatch() read it under the shared
 * lock. enabled_slow() tags the level it caches in a call site with the generation, so a later
 * install() makes the tag out of date. ScopedCapture swaps configurations through install() as
 * well.
 */
#include "tessera/log/log.h"

#include <algorithm>
#include <shared_mutex>

namespace tessera::log {

namespace detail {
std::atomic<std::uint64_t> generation{1};
std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(Level::Off)};
}  // namespace detail

namespace {

std::shared_mutex& config_mutex() {
  static std::shared_mutex m;
  return m;
}

// The reference is unguarded: hold config_mutex() for as long as it is used.
Config& config_in_force() {
  static Config c{{}, Level::Off, {}};
  return c;
}

// A match must end at a "::" boundary: "a::b" covers "a::b" and "a::b::c" but not "a::bc".
bool covers(std::string_view logger, std::string_view target) {
  if (target.size() < logger.size() || target.substr(0, logger.size()) != logger) return false;
  return target.size() == logger.size() || target.substr(logger.size(), 2) == "::";
}

// The most specific logger covering the target, or null for the root. The loggers
// of the configuration in force are kept longest target first, so the loggers
// that cover a target come in order from the most specific to the least.
const LoggerConfig* most_specific(const Config& config, std::string_view target) {
  for (const LoggerConfig& l : config.loggers)
    if (covers(l.target, target)) return &l;
  return nullptr;
}

Level decide(const Config& config, std::string_view target) {
  const LoggerConfig* l = most_specific(config, target);
  return l == nullptr ? config.root_level : l->level;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

void install(Config config) {
  std::unique_lock lock(config_mutex());
  Level max = config.root_level;
  for (const LoggerConfig& l : config.loggers)
    if (l.level > max) max = l.level;
  // Loggers covering the same target are all prefixes of it, so the longer one is the more
  // specific, and sorting by length is enough for the first match to win.
  std::stable_sort(config.loggers.begin(), config.loggers.end(),
                   [](const LoggerConfig& a, const LoggerConfig& b) { return a.target.size() > b.target.size(); });
  config_in_force() = std::move(config);
  detail::max_level.store(static_cast<std::uint8_t>(max), std::memory_order_relaxed);
  detail::generation.fetch_add(1, std::memory_order_relaxed);
}

Level max_level() noexcept { return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed)); }

Level level_for(std::string_view target) noexcept {
  std::shared_lock lock(config_mutex());
  return decide(config_in_force(), target);
}

bool detail::enabled_slow(CallSite& site, Level level, std::string_view target) noexcept {
  std::shared_lock lock(config_mutex());
  std::uint64_t gen = generation.load(std::memory_order_relaxed);
  Level decided = decide(config_in_force(), target);
  // The level fills the low byte and the generation the bits above it. The shared lock keeps
  // install() out, so both belong to the same configuration.
  site.cached.store((gen << 8) | static_cast<std::uint8_t>(decided), std::memory_order_relaxed);
  return level <= decided;
}

void dispatch(Level level, std::string_view target, std::string_view message) {
  Record record{level, target, message, std::chrono::system_clock::now()};
  // Held while the appenders run, so several threads may be in append() at once, and an appender
  // that called install() would wait forever on its own thread's lock.
  std::shared_lock lock(config_mutex());
  const Config& config = config_in_force();
  if (level > decide(config, target) || level == Level::Off) return;
  // The record goes to the appenders of every covering logger, most specific
  // first, and on to the root's unless a logger on the way does not pass it on.
  for (const LoggerConfig& l : config.loggers) {
    if (!covers(l.target, target)) continue;
    // Only the most specific logger's level filters: a Debug record let through by "a::b" also
    // reaches the appenders of "a", even if that one is set to Error.
    for (const auto& a : l.appenders) a->append(record);
    if (!l.additive) return;
  }
  for (const auto& a : config.root_appenders) a->append(record);
}

void CaptureAppender::append(const Record& record) {
  std::lock_guard lock(mutex_);
  // Copies the texts, so the lines do not depend on the caller's buffers.
  lines_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CaptureAppender::Line> CaptureAppender::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> CaptureAppender::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Line& l : lines_) out.push_back(l.message);
  return out;
}

void CaptureAppender::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

ScopedCapture::ScopedCapture(Level level) : appender_(std::make_shared<CaptureAppender>()) {
  {
    // Released before install(), which takes the same mutex exclusively and would otherwise
    // deadlock.
    std::shared_lock lock(config_mutex());
    previous_ = config_in_force();
  }
  Config c;
  c.root_level = level;
  c.root_appenders.push_back(appender_);
  install(std::move(c));
}

// Puts back the configuration saved at construction, so nested captures must end in reverse order.
ScopedCapture::~ScopedCapture() { install(std::move(previous_)); }

}  // namespace tessera::log
