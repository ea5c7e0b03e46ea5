// The entry points of the desktop module (src/shell/desktop_module.h).
#include "src/shell/desktop/app.h"

extern "C" {

// Declared extern first because a namespace-scope const otherwise gets internal linkage, and a
// lookup by name would not find it.
__attribute__((visibility("default"))) extern const char trovia_desktop_build[];
const char trovia_desktop_build[] = TROVIA_DESKTOP_BUILD;

// C linkage keeps the exported name unmangled.
__attribute__((visibility("default"))) int trovia_desktop_run(trovia::shell::DesktopStart& start, int argc,
                                                               char** argv) {
  return trovia::shell::run_app(start, argc, argv);
}

}
