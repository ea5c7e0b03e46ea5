// Running one piece of work on a thread of its own with a chosen stack size, which
// std::thread cannot set.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace trovia::platform {

// Starts a thread named `name` (at most 15 bytes are kept) with a stack of `stack_bytes`,
// runs `work` on it and waits for it to end. A thread that cannot be started stops the
// program, as an allocation failure would.
void run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name, std::function<void()> work);

}  // namespace trovia::platform
