// The logging facade shared by the engine and the program.
//
// Records have a level and a target (a module path such as
// `tessera::directory::mmap_directory` or `trovia::utils`). A configuration names
// loggers by target; a logger applies to its own target and every target below it
// (`tessera::directory` covers `tessera::directory::managed_directory`). The most
// specific logger decides the level; its appenders receive the record, then those of
// its parents up to the root unless a logger on the way does not pass records on.
//
// The macros check the level before anything is formatted: a filtered-out record
// costs two relaxed atomic loads, no formatting and no allocation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tessera::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level) noexcept;

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::chrono::system_clock::time_point time;
};

// Receives records; an appender serialises its own output.
class Appender {
 public:
  virtual ~Appender() = default;
  virtual void append(const Record& record) = 0;
};

struct LoggerConfig {
  std::string target;
  Level level = Level::Warn;
  std::vector<std::shared_ptr<Appender>> appenders;
  bool additive = true;  // pass records on to the parent loggers' appenders
};

struct Config {
  std::vector<LoggerConfig> loggers;
  Level root_level = Level::Warn;
  std::vector<std::shared_ptr<Appender>> root_appenders;
};

// Installs a configuration, replacing the one in force. Before the first call
// nothing is written anywhere.
void install(Config config);

// The highest level any logger of the configuration in force enables.
Level max_level() noexcept;

// Level decided for a target by the configuration in force.
Level level_for(std::string_view target) noexcept;

// Sends a record to the appenders the configuration routes it to.
void dispatch(Level level, std::string_view target, std::string_view message);

// Per call site cache of the level decided for the site's (constant) target,
// stamped with the generation of the configuration it was computed for.
struct CallSite {
  std::atomic<std::uint64_t> cached{0};
};

namespace detail {
extern std::atomic<std::uint64_t> generation;  // starts at 1, raised by install
extern std::atomic<std::uint8_t> max_level;
bool enabled_slow(CallSite& site, Level level, std::string_view target) noexcept;
}  // namespace detail

inline bool enabled(CallSite& site, Level level, std::string_view target) noexcept {
  if (static_cast<std::uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) return false;
  std::uint64_t cached = site.cached.load(std::memory_order_relaxed);
  if ((cached >> 8) == detail::generation.load(std::memory_order_relaxed))
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(cached & 0xFF);
  return detail::enabled_slow(site, level, target);
}

// Keeps every record it receives; for tests and diagnostics.
class CaptureAppender : public Appender {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };
  void append(const Record& record) override;
  std::vector<Line> lines() const;
  std::vector<std::string> messages() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// Installs, for its lifetime, a configuration that sends every record at or
// above `level` to one CaptureAppender; restores the previous configuration after.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level level = Level::Trace);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CaptureAppender& appender() { return *appender_; }
  std::vector<std::string> messages() const { return appender_->messages(); }

 private:
  std::shared_ptr<CaptureAppender> appender_;
  Config previous_;
};

}  // namespace tessera::log

#define TROVIA_LOG(level, target, ...)                                                    \
  do {                                                                                    \
    static ::tessera::log::CallSite trovia_log_site_;                                     \
    if (::tessera::log::enabled(trovia_log_site_, (level), (target)))                     \
      ::tessera::log::dispatch((level), (target), ::fmt::format(__VA_ARGS__));            \
  } while (0)

#define LOG_ERROR(target, ...) TROVIA_LOG(::tessera::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TROVIA_LOG(::tessera::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TROVIA_LOG(::tessera::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) TROVIA_LOG(::tessera::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) TROVIA_LOG(::tessera::log::Level::Trace, target, __VA_ARGS__)
