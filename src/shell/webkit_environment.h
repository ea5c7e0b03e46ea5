// What WebKit is started with, settled before its first process starts: no remote inspector
// outside a driver-started run, and its own sandbox wherever it can run.
//
// The remote inspector opens the page (and every command it may call) to whoever reaches its
// port, so the variables that turn it on are cleared from this process's environment before
// WebKit reads them. A run started by WebKitWebDriver (the --automation flag) keeps
// WEBKIT_INSPECTOR_SERVER, through which the driver talks to it, when it names this machine.
//
// WebKit's sandbox runs the web and network processes under bubblewrap (namespaces,
// no_new_privs and a seccomp filter). Where bubblewrap cannot make such a sandbox (not
// installed, or no namespaces in a container) WebKit's processes would fail to start and the
// window would stay blank, so the sandbox is probed first and left off with a logged reason.
//
// Graphics. The page is a list of text and a few controls: WebKit paints it on the processor
// (hardware acceleration policy "never", set on the view's settings), so no process of ours
// needs GL for it. GL is then kept out of this process as well, where GTK and WebKit would
// each start a GL driver only to probe it (on a machine without a GPU that driver is mesa's
// llvmpipe, with libLLVM mapped and a thread per core, about 50 MiB and a few hundred
// milliseconds of the start):
//   GDK_GL=disable                   GTK 3 draws with cairo; GL served only a GtkGLArea
//   WEBKIT_DISABLE_DMABUF_RENDERER=1 the DMA-BUF renderer shares the composited frames of
//                                    an accelerated page, which this page never has
//   WEBKIT_WEB_RENDER_DEVICE_FILE    the GPU's render node the web process would be told
//                                    about, which WebKit otherwise finds by starting EGL;
//                                    the machine's first render node (/dev/dri/renderD*),
//                                    or the first one's name where there is none (a
//                                    display without a GPU, where nothing opens it)
// These hold on a machine with a GPU too: painting a page of text on the processor takes
// a few milliseconds per frame, less than a GL context's start, and a GPU's driver in this
// process would cost as much memory as llvmpipe (radeonsi links libLLVM too). WebKit's web
// process still opens EGL at its start, whatever these say. A variable the user has set
// keeps the user's value.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/platform/environment.h"
#include "src/platform/process.h"

namespace trovia::shell {

inline constexpr std::string_view INSPECTOR_SERVER_ENV = "WEBKIT_INSPECTOR_SERVER";
inline constexpr std::string_view INSPECTOR_HTTP_SERVER_ENV = "WEBKIT_INSPECTOR_HTTP_SERVER";

// The inspector variables of `env` that must go.
std::vector<std::string> inspector_variables_to_clear(const platform::Environment& env, bool automation);

// Clears them from this process's environment; called before WebKit is first used.
void clear_inspector_environment(bool automation);

inline constexpr std::string_view GDK_GL_ENV = "GDK_GL";
inline constexpr std::string_view DISABLE_DMABUF_RENDERER_ENV = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr std::string_view RENDER_DEVICE_FILE_ENV = "WEBKIT_WEB_RENDER_DEVICE_FILE";

// The graphics variables to set, (name, value), given `env` and the entries of the folder
// of render nodes (file names of /dev/dri, in any order).
std::vector<std::pair<std::string, std::string>> graphics_variables_to_set(const platform::Environment& env,
                                                                           std::vector<std::string> dri_entries);

// Sets them in this process's environment; called before GTK opens the display. Returns
// the names it set: the programs the shell opens for the user are started without them.
std::vector<std::string> settle_graphics_environment();

// Whether bubblewrap makes a sandbox like WebKit's here: nothing, or why not.
std::expected<void, std::string> probe_webkit_sandbox(platform::ProcessLauncher& launcher,
                                                      const platform::Environment& env);

}  // namespace trovia::shell
