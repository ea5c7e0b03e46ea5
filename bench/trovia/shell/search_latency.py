#!/usr/bin/env python3
"""Key-to-paint latency of a search in the real program, with real X input.

    search_latency.py <trovia binary> [--root DIR] [--queries N]

Runs under xvfb-run (scripts/test's benchmarks step starts it so). The program indexes DIR
(default /usr, the system's installed files) with a temporary application-data folder; once
the index is complete, N names of installed files are searched one after another: the box is
cleared and the name typed with xdotool, then Return is pressed. The figure is the time from
the Return key event, as the page receives it, to the first animation frame in which the new
result rows are in the document (they are painted in that frame). Printed: p50 and p95 over
the queries; the same from the moment xdotool was asked for the key (adding the X server,
GTK and the hop into the web process); and, to show what dominates, the back end's own reply
time for the same query (search_local_paginated called directly from the page) and the time
from the rows' insertion into the document to that frame.
"""

import argparse
import os
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "trovia", "shell"))
from real_input import Desktop, Openbox  # noqa: E402
from webdriver_shell_test import Driver, Session, program_env, wait_for  # noqa: E402

# Installed before the page's first Enter: records, per Return in the search box, the key
# event's time, the time the first new row entered the document and the first frame showing it.
PROBE = """
if (!window.__latency) {
  window.__latency = [];
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !e.target || e.target.id !== 'search-textarea') return;
    for (const row of document.querySelectorAll('.file-row')) row.dataset.stale = '';
    // The time the page handles the key: WebKit's event.timeStamp comes from the native
    // event's clock and does not compare with performance.now().
    const entry = { query: e.target.value, key: performance.now(), inserted: null, frame: null };
    const fresh = () => document.querySelector('.file-row:not([data-stale])');
    const observer = new MutationObserver(() => {
      if (entry.inserted === null && fresh()) { entry.inserted = performance.now(); observer.disconnect(); }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const tick = (ts) => {
      if (fresh()) { entry.frame = ts; observer.disconnect(); if (entry.inserted === null) entry.inserted = ts; window.__latency.push(entry); }
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, true);
}
"""


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = max(0, min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1))))
    return ordered[rank]


def installed_names(root, count):
    """`count` names of files under `root`, spread over the sorted list, each typed as it is."""
    names = set()
    for base in ("bin", "sbin", "lib", "share/doc", ""):
        folder = os.path.join(root, base)
        if os.path.isdir(folder):
            names.update(n for n in os.listdir(folder)
                         if n.isascii() and n.replace("-", "").replace("_", "").replace(".", "").isalnum() and len(n) >= 4)
    ordered = sorted(names)
    if not ordered:
        raise SystemExit(f"no file names under {root}")
    step = max(1, len(ordered) // count)
    return ordered[::step][:count]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--root", default="/usr")
    parser.add_argument("--queries", type=int, default=20)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    queries = installed_names(args.root, args.queries)
    with tempfile.TemporaryDirectory(prefix="trovia-latency-") as tmp:
        env = program_env(tmp, TROVIA_DRIVE_ROOTS=args.root.rstrip("/") + "/")
        wm = Openbox(env)
        driver = Driver(env)
        try:
            session = Session(driver, program)
            try:
                session.call("POST", "/url", {"url": "trovia-app://app/search"})
                desktop = Desktop(env)
                desktop.window()
                started = time.monotonic()

                def indexed():
                    progress = session.invoke("walk_metrics").get("ok") or {}
                    return progress if progress.get("percent", 0) >= 100 and progress.get("total_files", 0) > 0 else None

                progress = wait_for("the index of the installed files", indexed, timeout=1800)
                print(f"index: {progress.get('total_files')} files of {args.root} in {time.monotonic() - started:.0f} s")
                session.run(PROBE)
                wait_for("the search box to have the keyboard", lambda: session.run(
                    "return document.activeElement && document.activeElement.id === 'search-textarea';"), timeout=10)
                backend = []
                sent = []
                origin = session.run("return performance.timeOrigin;")
                for i, query in enumerate(queries):
                    typed = None
                    for _ in range(3):
                        desktop.key("ctrl+a", "BackSpace")
                        desktop.type(query)
                        deadline = time.monotonic() + 5
                        while time.monotonic() < deadline:
                            typed = session.run("return document.getElementById('search-textarea').value;")
                            if typed == query:
                                break
                            time.sleep(0.05)
                        if typed == query:
                            break
                    if typed != query:
                        raise SystemExit(f"typing {query!r} left {typed!r} in the search box")
                    sent.append(time.time())
                    desktop.key("Return")
                    try:
                        wait_for(f"the rows of {query!r}", lambda: len(session.run("return window.__latency;")) > i, timeout=30)
                    except AssertionError:
                        print(session.run("return [document.querySelectorAll('.file-row').length,"
                                          " document.querySelectorAll('.file-row[data-stale]').length,"
                                          " !!document.querySelector('[data-results-view]'), typeof window.__latency,"
                                          " document.getElementById('search-textarea').value];"))
                        raise
                    # The same query asked of the back end alone, timed in the page.
                    backend.append(session.run_async(
                        "const done = arguments[1]; const t = performance.now();"
                        "window.__TROVIA_INTERNALS__.invoke('search_local_paginated', { kw: arguments[0], pageNo: 1, pageSize: 20 })"
                        ".then(() => done(performance.now() - t), () => done(null));", query))
                entries = session.run("return window.__latency;")
            finally:
                session.end()
        finally:
            driver.stop()
            wm.stop()
    total = [e["frame"] - e["key"] for e in entries]
    # From the moment xdotool was asked for the key: adds the X server, GTK and the hop to the
    # web process (both clocks are the system's wall clock).
    from_x = [origin + e["frame"] - s * 1000 for e, s in zip(entries, sent)]
    render = [e["frame"] - e["inserted"] for e in entries]
    reply = [b for b in backend if b is not None]
    for name, values in (("key to painted results", total), ("X key sent to painted results", from_x),
                         ("back end reply alone", reply), ("rows inserted to frame", render)):
        print(f"{name}: p50 {percentile(values, 50):.1f} ms, p95 {percentile(values, 95):.1f} ms over {len(values)} queries")
    for e in entries:
        print(f"  {e['query']!r}: {e['frame'] - e['key']:.1f} ms")


if __name__ == "__main__":
    main()
