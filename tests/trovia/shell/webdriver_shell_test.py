#!/usr/bin/env python3
"""The real program under Xvfb, driven by WebKitWebDriver.

    webdriver_shell_test.py <trovia binary> <output folder>

Runs under xvfb-run (screen 1920x1080). The program starts with a temporary
application-data folder and runtime folder; the driver starts it with --automation.
First, a start without the driver, with the inspector's variables set: its window
shows, no inspector listens, and WebKit's web processes run in WebKit's sandbox
(no_new_privs and a seccomp filter), unless the program logged why it cannot be had.
Then, driven: the window is hidden at start; /search is served from our scheme
and invoke('get_theme') answers; a message without the bridge's token and one from
an iframe of another origin are refused; the loaded page shows a 1400x1000 window
titled "Trovia" (screenshot saved in the output folder); closing hides it, and
show_main_window shows it again; a second start with a trovia: link hands it over,
exits 0 and reaches the page; an iframe of another origin neither loads nor
reaches the system browser, while a link the user clicks does; localStorage
survives a restart. Exits 0 when every check passed.
"""

import ctypes
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

LINK = "trovia://oauth/callback?code=abc&state=xyz"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def fail(message):
    raise AssertionError(message)


def screen_capture(env, path):
    """Saves the whole X screen of `env`'s DISPLAY as a PNG at `path` and returns how many
    colours it holds."""
    display = env.get("DISPLAY", ":0")
    out = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-i", display,
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1",
                          "-frames:v", "1", "-y", path], env=env, capture_output=True, timeout=30)
    if out.returncode != 0:
        fail(f"screenshot: {out.stderr.decode(errors='replace')[-300:]}")
    print(f"screenshot: {path}")
    pixels = out.stdout
    return len({pixels[i:i + 3] for i in range(0, len(pixels) - 2, 3)})


def wait_for(what, probe, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(0.1)


class X11:
    """Just enough Xlib to see the program's top-level window as the desktop does."""

    class Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                    ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                    ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                    ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                    ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                    ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(X11.Attributes)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        self.x = x
        # A window may go between listing it and asking about it (a program starting or
        # ending): Xlib's default handler would end this process on that BadWindow.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(self.on_error)
        self.display = x.XOpenDisplay(None)
        if not self.display:
            fail("cannot open the X display")

    def windows(self, title):
        """(window id, attributes) of every window named `title`, depth first."""
        found = []
        stack = [self.x.XDefaultRootWindow(self.display)]
        while stack:
            window = stack.pop()
            name = ctypes.c_char_p()
            if self.x.XFetchName(self.display, window, ctypes.byref(name)) and name.value is not None:
                if name.value.decode("utf-8", "replace") == title:
                    attributes = X11.Attributes()
                    self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))
                    found.append((window, attributes))
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if self.x.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
                stack.extend(children[i] for i in range(count.value))
                if children:
                    self.x.XFree(children)
        return found

    def viewable(self, title):
        return [(w, a) for w, a in self.windows(title) if a.map_state == 2]  # IsViewable

    def request_close(self, window):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        event = X11.ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)


class Driver:
    def __init__(self, env):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the driver", lambda: self.ready())

    def ready(self):
        try:
            return self.request("GET", "/status").get("ready", False)
        except (OSError, urllib.error.URLError):
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as reply:
                return json.loads(reply.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            fail(f"{method} {path}: {e.code} {e.read()[:500]!r}")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Session:
    def __init__(self, driver, program):
        self.driver = driver
        value = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}})
        self.id = value["sessionId"]
        self.call("POST", "/timeouts", {"script": 20000})

    def call(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.id}{path}", body)

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """The page's own invoke(), answered as {"ok": result} or {"err": error}."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__TROVIA_INTERNALS__.invoke(arguments[0], arguments[1])"
            ".then((ok) => done({ ok }), (err) => done({ err: String(err) }));", command, args or {})

    def end(self):
        self.call("DELETE", "")


def check_bridge(session):
    session.call("POST", "/url", {"url": "trovia-app://app/search"})
    url = session.call("GET", "/url")
    if url != "trovia-app://app/search":
        fail(f"the page is {url}")
    theme = session.invoke("get_theme")
    if not isinstance(theme.get("ok"), int):
        fail(f"get_theme answered {theme}")
    if "err" not in session.invoke("no_such_command"):
        fail("an unknown command was answered")
    print(f"ok: /search from our scheme, get_theme = {theme['ok']}")

    # Posting to the handler without the token the bridge carries.
    forged = session.run_async(
        "const done = arguments[0];"
        "window.webkit.messageHandlers.trovia.postMessage(JSON.stringify({ token: 'forged', cmd: 'get_theme' }))"
        ".then((r) => done(r), (e) => done('rejected: ' + e));")
    if "not allowed" not in json.loads(forged).get("err", ""):
        fail(f"a message with a forged token was answered: {forged}")

    session.run("const f = document.createElement('iframe'); f.id = 'foreign';"
                "f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = '<p>another origin</p>';"
                "document.body.appendChild(f);")
    frame = wait_for("the iframe", lambda: session.call("POST", "/element",
                                                         {"using": "css selector", "value": "#foreign"}))
    session.call("POST", "/frame", {"id": frame})
    seen = session.run_async(
        "const done = arguments[0]; const out = { origin: String(window.origin), bridge: typeof window.__TROVIA_INTERNALS__ };"
        "try { window.webkit.messageHandlers.trovia.postMessage(JSON.stringify({ cmd: 'get_theme', args: {} }))"
        "  .then((r) => { out.reply = r; done(out); }, (e) => { out.refused = String(e); done(out); }); }"
        "catch (e) { out.refused = String(e); done(out); }")
    session.call("POST", "/frame", {"id": None})
    if seen["bridge"] != "undefined":
        fail(f"the bridge was injected into an iframe: {seen}")
    if "reply" in seen and "not allowed" not in json.loads(seen["reply"]).get("err", ""):
        fail(f"an own command from an iframe of another origin was answered: {seen}")
    if "reply" not in seen and "refused" not in seen:
        fail(f"the iframe's call ended neither way: {seen}")
    print(f"ok: forged token and iframe of origin {seen['origin']} refused")


def check_window(session, x11, output):
    # The page, once loaded, asks for the window itself.
    windows = wait_for("the page to show the window", lambda: x11.viewable("Trovia"))
    _, attributes = windows[0]
    if (attributes.width, attributes.height) != (1400, 1000):
        fail(f"the window is {attributes.width}x{attributes.height}")
    if session.invoke("is_window_visible").get("ok") is not True:
        fail("is_window_visible does not see the shown window")
    print("ok: the page shows a 1400x1000 window titled Trovia")
    # Shown, the page draws its first frame and replaces the start-up screen; its style
    # sheets must have been served in a form the webview applies.
    wait_for("the page to replace its start-up screen",
             lambda: session.run("return !document.querySelector('[data-startup-screen]');"))
    empty_sheets = session.run("return [...document.styleSheets].filter((s) => s.cssRules.length === 0).map((s) => s.href);")
    if empty_sheets:
        fail(f"style sheets without rules: {empty_sheets}")
    # What the screen shows, read from the X server: the page painted into the window, not
    # its start-up colour or an empty frame (a page of text has hundreds of colours).
    path = os.path.join(output, "shell-window.png")

    def painted():
        colours = screen_capture(os.environ, path)
        return colours if colours > 100 else None
    colours = wait_for("the window to show the painted page", painted)
    print(f"ok: the window shows the painted page ({colours} colours on the screen)")

    x11.request_close(windows[0][0])
    wait_for("the window to hide", lambda: not x11.viewable("Trovia"))
    if "ok" not in session.invoke("get_theme"):
        fail("the program stopped answering after its window was closed")
    print("ok: closing hides the window, the program goes on")

    shown = session.invoke("show_main_window")
    if "ok" not in shown:
        fail(f"show_main_window answered {shown}")
    windows = wait_for("the window to be shown again", lambda: x11.viewable("Trovia"))
    if session.invoke("is_window_visible").get("ok") is not True:
        fail("is_window_visible does not see the shown window")
    x11.request_close(windows[0][0])
    wait_for("the window to hide again", lambda: not x11.viewable("Trovia"))
    print("ok: show_main_window shows the hidden window again")


def check_second_start(session, x11, program, env):
    session.run_async("const done = arguments[0]; window.__links = [];"
                      "window.__TROVIA_INTERNALS__.listen('deep-link://new-url', (e) => window.__links.push(...e.payload))"
                      ".then(() => done(true));")
    second = subprocess.run([program, LINK], env=env, timeout=30, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    if second.returncode != 0:
        fail(f"the second start ended with {second.returncode}: {second.stderr[-500:]!r}")
    links = wait_for("the link in the page", lambda: session.run("return window.__links;"))
    if links != [LINK]:
        fail(f"the page received {links}")
    current = session.invoke("plugin:deep-link|get_current")
    if current.get("ok") != [LINK]:
        fail(f"get_current answered {current}")
    wait_for("the window to be shown", lambda: x11.viewable("Trovia"))
    print("ok: a second start hands its link over, exits 0 and shows the window")


def check_storage(driver, program):
    first = Session(driver, program)
    first.call("POST", "/url", {"url": "trovia-app://app/search"})
    first.run("localStorage.setItem('trovia-shell-test', 'kept');")
    time.sleep(1.5)  # local storage is written behind the page
    first.end()
    time.sleep(1.0)
    second = Session(driver, program)
    second.call("POST", "/url", {"url": "trovia-app://app/search"})
    kept = second.run("return localStorage.getItem('trovia-shell-test');")
    second.end()
    if kept != "kept":
        fail(f"localStorage after a restart holds {kept!r}")
    print("ok: localStorage survives a restart")


def program_env(tmp, **extra):
    """The environment of a program whose data and runtime folders are inside `tmp`."""
    runtime = os.path.join(tmp, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1",
               **extra)
    env.pop("LOCALAPPDATA", None)
    env.pop("USERPROFILE", None)
    return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# What the program sets for its own GTK and WebKit, which a program it opens must not inherit.
GRAPHICS_VARIABLES = ("GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE")


def install_fake_browser(env, tmp):
    """Makes a script the desktop's browser: each URL it is given is appended to the file it returns,
    and the graphics variables it was started with to browser-env.txt beside it."""
    opened = os.path.join(tmp, "browser-opened.txt")
    for name in GRAPHICS_VARIABLES:
        env.pop(name, None)  # set by the program itself, then
    script = os.path.join(tmp, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\necho "$1" >> {opened}\n'
                f"env | grep -E '^({'|'.join(GRAPHICS_VARIABLES)})=' >> {os.path.join(tmp, 'browser-env.txt')}\n")
    os.chmod(script, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Fake browser\nExec={script} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    config = os.path.join(tmp, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                "x-scheme-handler/https=fake-browser.desktop\n")
    env["XDG_CONFIG_HOME"] = config
    return opened


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def descendants(pid):
    """The pids of every process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, stack = [], [pid]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def logged_text(tmp, stderr_path):
    text = ""
    for root, _, files in os.walk(tmp):
        for name in files:
            if name.endswith(".log") or os.path.join(root, name) == stderr_path:
                with open(os.path.join(root, name), errors="replace") as f:
                    text += f.read()
    return text


def check_normal_run(program, x11, tmp):
    """A start by the user, not the driver, with the inspector asked for through the environment."""
    base = os.path.join(tmp, "normal")
    os.mkdir(base)
    ports = [free_port(), free_port()]
    env = program_env(base, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{ports[0]}",
                      WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{ports[1]}")
    stderr_path = os.path.join(base, "stderr.txt")
    with open(stderr_path, "w") as stderr:
        process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=stderr)
    try:
        windows = wait_for("the window of a normal start", lambda: x11.viewable("Trovia"), timeout=60)
        for port in ports:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    fail(f"something listens on the inspector's port {port} in a normal run")
        print("ok: a normal start opens no inspector, whatever its environment asks")

        def web_processes():
            return [p for p in descendants(process.pid)
                    if open(f"/proc/{p}/comm").read().strip().startswith("WebKitWebProces")]
        webs = wait_for("WebKit's web process", web_processes)
        log = logged_text(base, stderr_path)
        if "WebKit's sandbox is off:" in log:
            reason = log.split("WebKit's sandbox is off:", 1)[1].splitlines()[0].strip()
            print(f"note: WebKit's sandbox is off here, as logged: {reason}")
        else:
            for pid in webs:
                fields = status_fields(pid)
                if fields.get("NoNewPrivs") != "1" or fields.get("Seccomp") != "2":
                    fail(f"web process {pid} runs unconfined: NoNewPrivs {fields.get('NoNewPrivs')}, "
                         f"Seccomp {fields.get('Seccomp')}")
            print(f"ok: {len(webs)} web process(es) run in WebKit's sandbox (no_new_privs, seccomp)")
        x11.request_close(windows[0][0])
    finally:
        process.terminate()
        process.wait(timeout=10)
    wait_for("the normal start's window to go", lambda: not x11.viewable("Trovia"))


def check_navigation(session, opened):
    """An iframe of another origin loads nothing and opens no browser; the user's link click does."""
    hits = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            hits.append(self.path)
            self.send_response(200)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        port = server.server_address[1]
        session.call("POST", "/url", {"url": "trovia-app://app/search"})
        # One frame on loopback, one on https (which no mixed-content rule holds back).
        for src in (f"http://127.0.0.1:{port}/framed", "https://example.test/framed"):
            session.run(f"const f = document.createElement('iframe'); f.src = '{src}'; document.body.appendChild(f);")
        session.run("const a = document.createElement('a'); a.id = 'outward'; a.textContent = 'outward';"
                    f"a.href = 'http://127.0.0.1:{port}/clicked';"
                    "a.style = 'position:fixed;left:10px;top:10px;z-index:99999;font-size:40px;background:#fff';"
                    "document.body.appendChild(a);")
        link = wait_for("the link", lambda: session.call("POST", "/element",
                                                         {"using": "css selector", "value": "#outward"}))
        session.call("POST", f"/element/{link[ELEMENT]}/click", {})
        wait_for("the clicked link in the browser", lambda: read_lines(opened))
        time.sleep(1.0)  # an iframe handed over would have reached the browser by now
    finally:
        server.shutdown()
    browsed = read_lines(opened)
    if browsed != [f"http://127.0.0.1:{port}/clicked"]:
        fail(f"the system browser was given {browsed}")
    if hits:
        fail(f"the view itself requested {hits} from another origin")
    inherited = read_lines(os.path.join(os.path.dirname(opened), "browser-env.txt"))
    if inherited:
        fail(f"the browser inherited the program's own graphics variables {inherited}")
    print("ok: an iframe of another origin is refused; the user's link click opens the browser, "
          "without the program's graphics variables")


def main():
    program, output = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(output, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="trovia-shell-") as tmp:
        x11 = X11()
        check_normal_run(program, x11, tmp)
        env = program_env(tmp)
        opened = install_fake_browser(env, tmp)
        driver = Driver(env)
        try:
            session = Session(driver, program)
            try:
                # Hidden at start; only the loaded page asks for it to be shown (it may
                # have done so already by the time the session is open).
                if x11.viewable("Trovia") and not session.run(
                        "return !!window.__TROVIA_INTERNALS__ && document.readyState !== 'loading';"):
                    fail("the main window is visible before its page asked for it")
                check_bridge(session)
                check_window(session, x11, output)
                check_second_start(session, x11, program, env)
                check_navigation(session, opened)
            finally:
                session.end()
            check_storage(driver, program)
        finally:
            driver.stop()
    print("all shell checks passed")


if __name__ == "__main__":
    main()
