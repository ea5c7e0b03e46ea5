#!/usr/bin/env python3
"""The whole program as a user meets it, under Xvfb, driven by WebKitWebDriver.

    webdriver_search_test.py <trovia binary> <output folder>

The program starts on a fixture tree (TROVIA_DRIVE_ROOTS names it as the only
drive) with a temporary application-data folder. The search page shows the
window and starts the indexing by itself; the test waits for the progress to
reach 100 %, types a file's name and presses Enter, and checks that the file is
listed with its path, that a file under an excluded folder is not, and that the
row menu's copy puts the path on the clipboard. A screenshot of the results is
saved in the output folder. Exits 0 when every check passed.
"""

import base64
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_shell_test import ELEMENT, X11, Driver, Session, fail, program_env, wait_for  # noqa: E402

ENTER = "\ue007"


def make_tree(root):
    files = {
        "docs/reports/quarterly-report-2026.txt": "budget figures for the quarter\n",
        "docs/readme.md": "# notes\n",
        "photos/holiday/beach.jpg": "not really a picture",
        "项目/计划书.txt": "计划\n",
        "code/app/node_modules/quarterly-lib/index.js": "module.exports = {};\n",
    }
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return os.path.join(root, "docs/reports/quarterly-report-2026.txt")


def find(session, css):
    return session.call("POST", "/elements", {"using": "css selector", "value": css}) or []


def search(session, keyword):
    box = wait_for("the search box", lambda: find(session, "#search-textarea"))[0][ELEMENT]
    session.call("POST", f"/element/{box}/clear", {})
    session.call("POST", f"/element/{box}/value", {"text": keyword + ENTER})


def result_paths(session):
    return session.run("return [...document.querySelectorAll('[data-path]')].map((e) => e.dataset.path);")


def clipboard(env):
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True, timeout=10)
    return out.stdout.decode("utf-8", "replace")


def main():
    program, output = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(output, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="trovia-search-") as tmp:
        tree = os.path.join(tmp, "tree")
        wanted = make_tree(tree)
        env = program_env(tmp, TROVIA_DRIVE_ROOTS=tree + "/")
        x11 = X11()
        driver = Driver(env)
        try:
            session = Session(driver, program)
            try:
                session.call("POST", "/url", {"url": "trovia-app://app/search"})
                # The page shows the window once its translations are ready, and starts the indexing.
                wait_for("the window to be shown", lambda: x11.viewable("Trovia"), timeout=30)
                print("ok: the search page shows the window by itself")

                def indexed():
                    progress = session.invoke("walk_metrics").get("ok") or {}
                    return progress if progress.get("percent", 0) >= 100 else None

                progress = wait_for("the indexing to reach 100 %", indexed, timeout=120)
                print(f"ok: indexing reached 100 % ({progress})")

                deadline = time.monotonic() + 60
                while wanted not in (result_paths(session) or []):
                    if time.monotonic() > deadline:
                        fail(f"typing the name never listed {wanted}; the list holds {result_paths(session)}")
                    search(session, "quarterly")
                    time.sleep(1.0)
                paths = result_paths(session)
                if any("node_modules" in p for p in paths):
                    fail(f"a file under an excluded folder was listed: {paths}")
                print(f"ok: typing 'quarterly' and Enter lists {wanted}, and nothing under node_modules")

                png = base64.b64decode(session.call("GET", "/screenshot"))
                shot = os.path.join(output, "search-results.png")
                with open(shot, "wb") as f:
                    f.write(png)
                print(f"screenshot: {shot}")

                session.run("const row = [...document.querySelectorAll('[data-path]')].find((e) => e.dataset.path === arguments[0]);"
                            "const r = row.getBoundingClientRect();"
                            "row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,"
                            "  clientX: r.left + 20, clientY: r.top + 10, button: 2 }));", wanted)
                items = wait_for("the row menu", lambda: find(session, "[role=menuitem]"))
                labels = [session.call("GET", f"/element/{i[ELEMENT]}/text") for i in items]
                copy = next((i for i, label in zip(items, labels) if label == "Copy path"), None)
                if copy is None:
                    fail(f"the row menu holds {labels}")
                session.call("POST", f"/element/{copy[ELEMENT]}/click", {})
                copied = wait_for("the path on the clipboard", lambda: clipboard(env) == wanted and clipboard(env))
                print(f"ok: the row menu's copy put {copied} on the clipboard")
            finally:
                session.end()
        finally:
            driver.stop()
    print("all search checks passed")


if __name__ == "__main__":
    main()
