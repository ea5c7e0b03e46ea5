// Making sure descriptors 0, 1 and 2 are open before anything else is opened.
//
// A process started without them (as a desktop launcher may do) would otherwise
// get its first opened file as descriptor 1, and every console line would be
// written into that file.
#pragma once

namespace trovia::platform {

// Opens the null device on each of the three standard descriptors that is closed.
void ensure_standard_streams() noexcept;

}  // namespace trovia::platform
