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

Config& config_in_force() {
  static Config c{{}, Level::Off, {}};
  return c;
}

bool covers(std::string_view logger, std::string_view target) {
  if (target.size() < logger.size() || target.substr(0, logger.size()) != logger) return false;
  return target.size() == logger.size() || target.substr(logger.size(), 2) == "::";
}

// Loggers that cover the target, most specific first.
std::vector<const LoggerConfig*> chain_for(const Config& config, std::string_view target) {
  std::vector<const LoggerConfig*> chain;
  for (const LoggerConfig& l : config.loggers)
    if (covers(l.target, target)) chain.push_back(&l);
  std::stable_sort(chain.begin(), chain.end(),
                   [](const LoggerConfig* a, const LoggerConfig* b) { return a->target.size() > b->target.size(); });
  return chain;
}

Level decide(const Config& config, std::string_view target) {
  auto chain = chain_for(config, target);
  return chain.empty() ? config.root_level : chain.front()->level;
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
  site.cached.store((gen << 8) | static_cast<std::uint8_t>(decided), std::memory_order_relaxed);
  return level <= decided;
}

void dispatch(Level level, std::string_view target, std::string_view message) {
  Record record{level, target, message, std::chrono::system_clock::now()};
  std::shared_lock lock(config_mutex());
  const Config& config = config_in_force();
  auto chain = chain_for(config, target);
  Level decided = chain.empty() ? config.root_level : chain.front()->level;
  if (level > decided || level == Level::Off) return;
  for (const LoggerConfig* l : chain) {
    for (const auto& a : l->appenders) a->append(record);
    if (!l->additive) return;
  }
  for (const auto& a : config.root_appenders) a->append(record);
}

void CaptureAppender::append(const Record& record) {
  std::lock_guard lock(mutex_);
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
    std::shared_lock lock(config_mutex());
    previous_ = config_in_force();
  }
  Config c;
  c.root_level = level;
  c.root_appenders.push_back(appender_);
  install(std::move(c));
}

ScopedCapture::~ScopedCapture() { install(std::move(previous_)); }

}  // namespace tessera::log
