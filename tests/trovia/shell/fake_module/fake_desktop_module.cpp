// A desktop module as the loader sees one, for its tests: it declares the build
// TROVIA_FAKE_BUILD, and its entry point returns 40 plus the number of arguments.
extern "C" {

__attribute__((visibility("default"))) extern const char trovia_desktop_build[];
const char trovia_desktop_build[] = TROVIA_FAKE_BUILD;

struct DesktopStart;

__attribute__((visibility("default"))) int trovia_desktop_run(DesktopStart&, int argc, char**) { return 40 + argc; }

}
