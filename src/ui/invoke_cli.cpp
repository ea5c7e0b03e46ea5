#include "src/ui/invoke_cli.h"

#include <fmt/format.h>

#include <future>

#include "tessera/json/reader.h"

namespace trovia::ui {

InvokeLine classify_invoke_line(int argc, const char* const* argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--invoke") return {};
  return InvokeLine{true, argc == 3 || argc == 4};
}

int invoke_from_command_line(const DispatchFn& dispatch, std::string_view name, std::string_view args_json,
                             std::FILE* out, std::FILE* err) {
  auto args = tessera::json::parse(args_json);
  if (!args) {
    fmt::print(err, "trovia: the arguments are not JSON: {}\n", args.error().message());
    return 2;
  }
  // Shared with the task, which may still be inside set_value when get returns.
  auto done = std::make_shared<std::promise<CommandReply>>();
  auto reply = done->get_future();
  Invocation invocation{std::string(name), std::move(*args),
                        [done](CommandReply r) { done->set_value(std::move(r)); }};
  if (!dispatch(std::move(invocation))) {
    fmt::print(err, "trovia: {}\n", command_not_found(name).error());
    return 2;
  }
  CommandReply r = reply.get();
  if (!r) {
    fmt::print(err, "{}\n", r.error());
    return 1;
  }
  fmt::print(out, "{}\n", *r);
  std::fflush(out);
  return 0;
}

}  // namespace trovia::ui
