// The command table: every command the front end may invoke, by its exact name,
// with the body that answers it. A command is listed once its body exists; any
// other name is "not found".
#pragma once

#include <span>
#include <string_view>

#include "src/ui/command.h"

namespace trovia::ui {

using CommandBody = CommandReply (*)(CommandEnv& env, const Args& args);

struct Command {
  std::string_view name;
  CommandBody body;
};

// Sorted by name, no name twice.
std::span<const Command> command_table();

}  // namespace trovia::ui
