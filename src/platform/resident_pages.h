// Read-only data mapped from the program's own file (a table built into it):
// the pages an idle process holds of it go back to the system.
//
// Threads: any, at any time; a thread reading the range meanwhile faults the
// pages it reads in again.
#pragma once

namespace trovia::platform {

// Drops this process's resident pages that lie wholly inside [begin, end), a
// range of read-only data mapped from the program's file: the pages stay in the
// system's file cache and the next read faults them in again. Never for memory
// that has been written (its bytes would be lost).
void drop_read_only_pages(const void* begin, const void* end) noexcept;

}  // namespace trovia::platform
