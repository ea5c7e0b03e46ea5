// Access to environment variables, behind an interface so that callers can be
// run over a fixed environment in tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace trovia::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value as raw bytes (possibly empty), or nullopt when unset.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process.
const Environment& process_environment();

// A fixed set of variables.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(std::string_view name);
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace trovia::platform
