#!/usr/bin/env python3
"""The search page with a real mouse and keyboard, under Xvfb with openbox.

    real_input_test.py <trovia binary> <output folder>

The program starts on a fixture tree (TROVIA_DRIVE_ROOTS) as in webdriver_search_test.py.
Every click and key is an X input event (xdotool), so it goes through the window manager and
the shell's pointer handling as a user's does; WebDriver only reads the page. Checks, in order:
the shown window's page has the keyboard (typing reaches the search box unclicked); a click
into the box focuses it; a name and Enter list the files, and the box keeps the keyboard
across the switch to the results view; the Type filter opens on a click, takes an entry and
closes on Escape; page 2 is reached by a click; a right-click on a row and "Copy path" put its
path on the clipboard (xclip); the gear leads to the settings and the search button back;
closed and shown again by a second start, the window's box takes typing unclicked. After
every click the window is where it was, also once the pointer has moved on (a window move
begun by a click would make it follow the pointer). Screenshots of the screen land in the
output folder. Exits 0 when every check passed.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Desktop, Openbox  # noqa: E402
from webdriver_shell_test import Driver, Session, fail, program_env, wait_for  # noqa: E402

ROWS = 30  # more than one page of 20


def make_tree(root):
    for i in range(1, ROWS + 1):
        path = os.path.join(root, "books", f"ledger-{i:02d}.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"entry {i}\n")
    photo = os.path.join(root, "pictures", "ledger-cover.jpg")
    os.makedirs(os.path.dirname(photo), exist_ok=True)
    with open(photo, "wb") as f:
        f.write(b"\xff\xd8\xff not really a picture")


def clipboard(env):
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True, timeout=10)
    return out.stdout.decode("utf-8", "replace")


class Checks:
    def __init__(self, session, desktop, output, program):
        self.session = session
        self.program = program
        self.desktop = desktop
        self.output = output
        self.home = desktop.position()

    def page(self, script, *args):
        return self.session.run(script, *args)

    def box_value(self):
        return self.page("const b = document.getElementById('search-textarea'); return b ? b.value : null;")

    def box_focused(self):
        return self.page("return document.activeElement && document.activeElement.id === 'search-textarea';")

    def still(self, after):
        """The window has not moved, and does not follow the pointer as it moves on."""
        time.sleep(0.3)
        if self.desktop.position() != self.home:
            fail(f"the window moved from {self.home} to {self.desktop.position()} after {after}")
        self.desktop.xdotool("mousemove_relative", "--", 90, 60)
        time.sleep(0.4)
        if self.desktop.position() != self.home:
            fail(f"after {after} the window follows the pointer: {self.home} -> {self.desktop.position()}")

    def click(self, css, what, button=1, where="center", index=0):
        self.desktop.click_element(self.session, css, button=button, where=where, index=index)
        self.still(what)

    def shot(self, name):
        self.desktop.screenshot(os.path.join(self.output, name))

    def rows(self):
        return self.page("return [...document.querySelectorAll('.file-row')].map((e) => e.dataset.path);")

    def current_page(self):
        return self.page("const c = document.querySelector('nav[aria-label=pagination] [aria-current=page]'); return c ? c.textContent : null;")


def run(checks, tree, env):
    desktop, page = checks.desktop, checks.page
    # Shown by the page itself: its search box has the keyboard before anything is clicked.
    wait_for("the idle search box", lambda: page("return !!document.querySelector('[data-idle-block] #search-textarea');"))
    wait_for("the search box to have the keyboard", checks.box_focused, timeout=10)
    desktop.type("q")
    wait_for("typing to reach the box of the shown window", lambda: checks.box_value() == "q", timeout=5)
    desktop.key("BackSpace")
    print("ok: the shown window's search box takes typing without a click")

    # Somewhere else first, so that the click into the box has something to take focus from.
    page("document.activeElement && document.activeElement.blur();")
    checks.click("#search-textarea", "a click into the search box", where="left")
    wait_for("the clicked box to have focus", checks.box_focused, timeout=5)
    checks.shot("real-input-idle.png")
    desktop.type("ledger")
    desktop.key("Return")
    wait_for("the results of 'ledger'", lambda: len(checks.rows() or []) == 20, timeout=30)
    if not checks.box_focused():
        fail("the search box lost the keyboard when the results view replaced the idle view")
    desktop.type("s")
    wait_for("typing to go on in the compact box", lambda: checks.box_value() == "ledgers", timeout=5)
    desktop.key("BackSpace")
    print("ok: a click focuses the box; Enter lists 20 rows and the box keeps the keyboard across the switch")
    checks.shot("real-input-results.png")

    # The Type filter: open, take Document, close with Escape.
    checks.click("[data-filter=type] button[aria-haspopup]", "a click on the Type filter")
    wait_for("the Type list", lambda: page("return !!document.querySelector('[role=listbox]');"), timeout=5)
    checks.shot("real-input-type-filter.png")
    index = page("return [...document.querySelectorAll('[role=listbox] [role=option]')]"
                 ".findIndex((o) => o.textContent.trim() === 'Document');")
    if index is None or index < 0:
        fail("the Type list has no Document entry")
    checks.click("[role=listbox] [role=option]", "a click on the Document entry", index=index)
    wait_for("Document to be chosen", lambda: page(
        "return document.querySelector('[data-filter=type] button[aria-haspopup]').textContent.includes('Document');"), timeout=5)
    desktop.key("Escape")
    wait_for("Escape to close the Type list", lambda: page("return !document.querySelector('[role=listbox]');"), timeout=5)
    wait_for("the filtered rows", lambda: (rows := checks.rows()) and all(r.endswith(".txt") for r in rows), timeout=30)
    print("ok: the Type filter opens on a click, takes Document, closes on Escape, and the list holds only .txt files")

    first_page = checks.rows()
    checks.click("nav[aria-label=pagination] button:not([disabled])", "a click on page 2",
                 index=page("return [...document.querySelectorAll('nav[aria-label=pagination] button:not([disabled])')]"
                            ".findIndex((b) => b.textContent.trim() === '2');"))
    wait_for("page 2", lambda: checks.current_page() == "2", timeout=20)
    wait_for("the rows of page 2", lambda: (rows := checks.rows()) and len(rows) == ROWS - 20 and not set(rows) & set(first_page),
             timeout=20)
    print(f"ok: a click on 2 shows page 2 with the other {ROWS - 20} rows")

    wanted = checks.rows()[0]
    checks.click(".file-row", "a right-click on a row", button=3)
    items = wait_for("the row menu", lambda: page("return [...document.querySelectorAll('[role=menuitem]')].map((i) => i.textContent);"))
    if items != ["Open file", "Open containing folder", "Copy path"]:
        fail(f"the row menu reads {items}")
    checks.shot("real-input-row-menu.png")
    checks.click("[role=menuitem]", "a click on Copy path", index=2)
    wait_for("the path on the clipboard", lambda: clipboard(env) == wanted, timeout=10)
    print(f"ok: right-click and Copy path put {wanted} on the clipboard")

    checks.click("button[title=Settings]", "a click on the gear")
    wait_for("the settings page", lambda: page("return !!document.querySelector('main[data-page=setting]');"), timeout=20)
    checks.shot("real-input-settings.png")
    checks.click("button[title=Search]", "a click on the search button")
    wait_for("the search page", lambda: page("return !!document.querySelector('main[data-page=search] #search-textarea');"),
             timeout=20)
    wait_for("the new search page's box to have the keyboard", checks.box_focused, timeout=5)
    print("ok: the gear leads to the settings and the search button back, with the box focused")

    # Closed (the window only hides) and brought back by a second start: typing reaches the box.
    desktop.x11.request_close(desktop.window())
    wait_for("the window to hide", lambda: not desktop.visible_windows(), timeout=10)
    second = subprocess.run([checks.program], env=env, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if second.returncode != 0:
        fail(f"the second start ended with {second.returncode}: {second.stderr[-300:]!r}")
    desktop.window()
    checks.still("the second start")
    desktop.type("ledger")
    wait_for("typing to reach the box of the window a second start showed", lambda: checks.box_value() == "ledger",
             timeout=5)
    print("ok: shown again by a second start, the window's search box takes typing without a click")


def main():
    program, output = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(output, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="trovia-input-") as tmp:
        tree = os.path.join(tmp, "tree")
        make_tree(tree)
        env = program_env(tmp, TROVIA_DRIVE_ROOTS=tree + "/")
        wm = Openbox(env)
        try:
            driver = Driver(env)
            try:
                session = Session(driver, program)
                try:
                    session.call("POST", "/url", {"url": "trovia-app://app/search"})
                    desktop = Desktop(env)
                    desktop.window()

                    def indexed():
                        progress = session.invoke("walk_metrics").get("ok") or {}
                        return progress.get("percent", 0) >= 100 and progress.get("total_files", 0) >= ROWS

                    wait_for("the indexing to reach 100 %", indexed, timeout=120)
                    run(Checks(session, desktop, output, program), tree, env)
                finally:
                    session.end()
            finally:
                driver.stop()
        finally:
            wm.stop()
    print("all real-input checks passed")


if __name__ == "__main__":
    main()
