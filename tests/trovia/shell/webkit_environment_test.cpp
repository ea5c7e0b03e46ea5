/*
 * Checks what is settled before WebKit starts: which inspector variables go, which graphics
 * variables are set and whether a sandbox can be made. The first two are worked out as lists from
 * a MapEnvironment, so the table cases leave the real environment alone; only
 * clear_inspector_environment acts on it. The sandbox probe looks for its two tools on PATH, then
 * starts one through a launcher, here a fake with a fixed exit status, and gives a reason when it
 * fails.
 */
#include "src/shell/webkit_environment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace trovia::shell {
namespace {

TEST(WebKitEnvironment, TheInspectorStaysClosedOutsideADriversRun) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    bool automation;
    std::vector<std::string> cleared;
  };
  // A variable that is set but empty is cleared too, as the third row shows. In a driver's run the
  // host must match as a whole, which "127.0.0.1.evil" does not, and a port must follow the colon.
  const Case cases[] = {
      {{{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9222"}}, false, {"WEBKIT_INSPECTOR_HTTP_SERVER"}},
      {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222"}}, false, {"WEBKIT_INSPECTOR_SERVER"}},
      {{{"WEBKIT_INSPECTOR_HTTP_SERVER", ""}, {"WEBKIT_INSPECTOR_SERVER", "0.0.0.0:1"}},
       false,
       {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"}},
      // The driver's own connection survives; the web inspector does not, even then.
      {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:40123"}}, true, {}},
      {{{"WEBKIT_INSPECTOR_SERVER", "[::1]:40123"}}, true, {}},
      {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:40123"}, {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:1"}},
       true,
       {"WEBKIT_INSPECTOR_HTTP_SERVER"}},
      // A driver's run listens on this machine only.
      {{{"WEBKIT_INSPECTOR_SERVER", "0.0.0.0:40123"}}, true, {"WEBKIT_INSPECTOR_SERVER"}},
      {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1.evil:1"}}, true, {"WEBKIT_INSPECTOR_SERVER"}},
      {{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:"}}, true, {"WEBKIT_INSPECTOR_SERVER"}},
      {{{"PATH", "/usr/bin"}}, false, {}},
  };
  for (const Case& c : cases) {
    const platform::MapEnvironment env(c.vars);
    // The value of the first variable labels a failure, so each row needs at least one variable.
    EXPECT_EQ(inspector_variables_to_clear(env, c.automation), c.cleared) << c.vars.begin()->second;
  }

  // And they are gone from the process before WebKit starts.
  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9", 1);
  ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9", 1);
  // Outside a driver's run even a loopback address is cleared. This changes the test process
  // itself and leaves both variables unset.
  clear_inspector_environment(false);
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
}

TEST(WebKitEnvironment, GraphicsStayOutOfTheProcessUnlessTheUserChoseOtherwise) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  // The names in dri stand for the listing of the device folder, so the result does not depend on
  // this machine's GPU.
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::vector<std::string> dri;
    Vars set;
  };
  // In the second row 129 comes before 1000 by number, although "renderD1000" sorts first as text.
  const Case cases[] = {
      // No GPU (a virtual display): the first GPU's node is named all the same.
      {{}, {}, {{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD128"}}},
      // The first render node by number, whatever the folder's order; cards are no render nodes.
      {{}, {"card1", "renderD1000", "renderD129", "by-path", "card0"},
       {{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD129"}}},
      // What the user set holds; an empty value counts as unset.
      {{{"GDK_GL", "always"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", ""}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/x"}},
       {"renderD128"},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
  };
  for (const Case& c : cases) {
    const platform::MapEnvironment env(c.vars);
    // Vectors are compared, so the order of the variables counts as well as their values.
    EXPECT_EQ(graphics_variables_to_set(env, c.dri), c.set) << c.dri.size();
  }
}

// Runs nothing: answers each start with `status`, recording the request.
class FixedLauncher : public platform::ProcessLauncher {
 public:
  explicit FixedLauncher(int status) : status_(status) {}
  std::expected<int, platform::LaunchError> run_and_wait(const platform::LaunchRequest& request) override {
    requests.push_back(request);
    return status_;
  }
  // Leaves no record, so requests lists only the runs that were waited for.
  std::expected<void, platform::LaunchError> start_detached(const platform::LaunchRequest&) override { return {}; }
  std::vector<platform::LaunchRequest> requests;

 private:
  int status_;
};

TEST(WebKitEnvironment, TheSandboxIsProbedWithBubblewrapAndRefusedWithAReason) {
  tessera::testing::TempDir dir;
  // Puts an executable stub in the folder. Its content does not matter, because FixedLauncher runs
  // nothing.
  const auto tool = [&](const char* name) {
    std::ofstream(dir.sub(name)) << "#!/bin/sh\n";
    ::chmod(dir.sub(name).c_str(), 0755);
  };
  // PATH names only the test's folder, so tools installed on this machine cannot be found. The
  // same env serves each probe, which has to look afresh as tools are added.
  platform::MapEnvironment env({{"PATH", dir.path().string()}});
  FixedLauncher works(0);
  const auto missing = probe_webkit_sandbox(works, env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "bubblewrap (bwrap) is not installed");
  tool("bwrap");
  const auto no_proxy = probe_webkit_sandbox(works, env);
  ASSERT_FALSE(no_proxy);
  EXPECT_EQ(no_proxy.error(), "xdg-dbus-proxy is not installed");
  // Both missing tools were reported before anything was launched.
  EXPECT_TRUE(works.requests.empty());

  tool("xdg-dbus-proxy");
  EXPECT_TRUE(probe_webkit_sandbox(works, env));
  ASSERT_EQ(works.requests.size(), 1u);
  // The program is started by the full path found on PATH, not by its bare name.
  EXPECT_EQ(works.requests[0].program, dir.sub("bwrap"));
  const auto& args = works.requests[0].args;
  EXPECT_NE(std::find(args.begin(), args.end(), "--unshare-all"), args.end());

  // Both tools are present now, so only the exit status can cause the refusal, and the reason
  // quotes it.
  FixedLauncher refuses(1);
  const auto refused = probe_webkit_sandbox(refuses, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bubblewrap cannot make a sandbox here (the probe ended with status 1)");
}

}  // namespace
}  // namespace trovia::shell
