// The write handle of every file the directory layer creates: a byte sink
// (`write`, `flush`, `write_all`) with a final `terminate` that completes the
// file. The footer writer wraps one; write buffers sit in front of one.
#pragma once

#include "tessera/common/write.h"

namespace tessera::directory {

using Write = common::Write;
using TerminatingWrite = common::TerminatingWrite;
// Collects the bytes of a file in memory (tests, files built in memory).
using VecWriter = common::VecWriter;

}  // namespace tessera::directory
