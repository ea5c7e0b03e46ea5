"""Real X input for the display tests and benchmarks: a window manager, the pointer and the
keyboard through xdotool, where page elements lie on the screen, and screenshots of the
screen as a user sees it.

WebDriver is used here only to read the page (element rectangles, values, state); every click
and key goes through the X server, so it passes the window manager and the shell's own
pointer handling as a user's would.
"""

import ctypes
import shutil
import subprocess
import time

from webdriver_shell_test import X11, fail, screen_capture, wait_for


class Openbox:
    """Debian's openbox on the current display, for the test's lifetime."""

    def __init__(self, env):
        if shutil.which("openbox") is None:
            fail("openbox is not installed (scripts/install-deps installs it)")
        self.process = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)

        # A window manager announces itself on the root window once it runs.
        def running():
            if self.process.poll() is not None:
                fail(f"openbox ended with {self.process.returncode}: {self.process.stderr.read().decode(errors='replace')[-500:]}")
            return _wm_running(env)

        wait_for("openbox to manage the screen", running, timeout=20)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def _wm_running(env):
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, timeout=10)
    return b"window id" in out.stdout


class Desktop:
    """The program's main window as the X server sees it, and input sent to it."""

    def __init__(self, env, title="Trovia"):
        self.env = env
        self.title = title
        # On a loaded machine a key can stay down past the server's auto-repeat delay and
        # arrive twice; the tests type exact texts.
        x11 = X11()
        x11.x.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
        x11.x.XAutoRepeatOff(x11.display)
        x11.x.XFlush(x11.display)
        self.x11 = x11

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, timeout=20)
        if out.returncode != 0:
            fail(f"xdotool {' '.join(map(str, args))}: {out.stderr.decode(errors='replace')}")
        return out.stdout.decode()

    def visible_windows(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{self.title}$"], env=self.env,
                             capture_output=True, timeout=10)
        return [int(w) for w in out.stdout.split()]

    def window(self):
        """The id of the visible main window."""
        return wait_for(f"a visible window named {self.title}", self.visible_windows)[0]

    def geometry(self):
        """(x, y, width, height) of the main window's client area on the screen."""
        # xwininfo's absolute corner is right for a window the manager has reparented into
        # its frame (xdotool getwindowgeometry counts the frame's offset twice).
        out = subprocess.run(["xwininfo", "-id", str(self.window())], env=self.env, capture_output=True, timeout=10)
        values = {}
        for line in out.stdout.decode().splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        try:
            return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                    int(values["Height"]))
        except (KeyError, ValueError):
            fail(f"xwininfo: {out.stdout.decode()[-300:]} {out.stderr.decode()[-300:]}")

    def position(self):
        return self.geometry()[:2]

    def focused_window(self):
        out = subprocess.run(["xdotool", "getwindowfocus", "-f"], env=self.env, capture_output=True, timeout=10)
        return int(out.stdout.split()[0]) if out.returncode == 0 and out.stdout.split() else None

    def on_screen(self, session, css, where="center", index=0):
        """The screen point of an element of the page (its centre, or a named spot)."""
        rect = wait_for(f"the element {css}", lambda: session.run(
            "const all = [...document.querySelectorAll(arguments[0])].filter((e) => {"
            "  const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; });"
            "const e = all[arguments[1]]; if (!e) return null;"
            "const r = e.getBoundingClientRect();"
            "return { left: r.left, top: r.top, width: r.width, height: r.height };", css, index))
        x0, y0, _, _ = self.geometry()
        dx = {"center": rect["width"] / 2, "left": min(12, rect["width"] / 2)}[where]
        return round(x0 + rect["left"] + dx), round(y0 + rect["top"] + rect["height"] / 2)

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y)
        time.sleep(0.05)
        self.xdotool("click", button)

    def click_element(self, session, css, button=1, where="center", index=0):
        x, y = self.on_screen(session, css, where, index)
        self.click(x, y, button)
        return x, y

    def type(self, text):
        self.xdotool("type", "--delay", 30, text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def screenshot(self, path):
        """The whole screen, window manager and all, as a PNG."""
        screen_capture(self.env, path)
