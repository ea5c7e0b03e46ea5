#!/usr/bin/env python3
"""`trovia --invoke` while the program runs, as the README shows it, under Xvfb.

    invoke_beside_program_test.py <trovia binary>

The program starts on a fixture tree (TROVIA_DRIVE_ROOTS names it as the only
drive) with temporary data and runtime folders; its page starts the indexing,
so the program holds the index's writer lock. Commands given on the command
line meanwhile must be answered by the running program: the crawl progress
until it reaches 100 %, a search that finds the tree's file, a refusal for an
unknown name. Every call has a deadline. Exits 0 when every check passed.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_shell_test import fail, program_env, wait_for  # noqa: E402


def invoke(program, env, name, args=None):
    command = [program, "--invoke", name] + ([args] if args is not None else [])
    try:
        run = subprocess.run(command, env=env, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        fail(f"trovia --invoke {name} gave no answer within 60 s")
    return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")


def answered(program, env, name, args=None):
    status, out, err = invoke(program, env, name, args)
    if status != 0:
        fail(f"trovia --invoke {name} ended with {status}: {err[-800:]!r}")
    return json.loads(out)


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="trovia-invoke-") as tmp:
        tree = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(tree, "docs"))
        wanted = os.path.join(tree, "docs", "quarterly-report-2026.txt")
        with open(wanted, "w", encoding="utf-8") as f:
            f.write("budget figures\n")
        env = program_env(tmp, TROVIA_DRIVE_ROOTS=tree + "/")
        index_meta = os.path.join(tmp, "data", "com.trovia", "troviacachedata", "idx", "meta.json")
        with open(os.path.join(tmp, "program.log"), "wb") as log:
            running = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                wait_for("the program to open its index", lambda: os.path.exists(index_meta), timeout=60)
                time.sleep(2.0)  # the folder is made before the writer takes its lock

                def indexed():
                    time.sleep(0.5)
                    if running.poll() is not None:
                        fail(f"the program ended with {running.returncode}")
                    progress = answered(program, env, "walk_metrics")
                    return progress if progress.get("percent", 0) >= 100 else None

                progress = wait_for("the crawl to reach 100 %", indexed, timeout=120)
                print(f"ok: walk_metrics is answered while the program runs ({progress})")

                request = json.dumps({"kw": "quarterly", "pageNo": 1, "pageSize": 20})

                def found():
                    time.sleep(0.5)
                    page = answered(program, env, "search_local_paginated", request)
                    return page if any(row.get("abs_path") == wanted for row in page.get("rows", [])) else None

                page = wait_for("the search to find the file", found, timeout=60)
                print(f"ok: search_local_paginated finds {wanted} ({page['total']} in all)")

                status, out, err = invoke(program, env, "no_such_command")
                if status != 2 or out:
                    fail(f"an unknown command ended with {status}, printing {out!r}")
                status, out, err = invoke(program, env, "search", "{not json")
                if status != 2 or out:
                    fail(f"arguments that are not JSON ended with {status}, printing {out!r}")
                print("ok: an unknown command and arguments that are not JSON are refused with status 2")
                if running.poll() is not None:
                    fail(f"the program ended with {running.returncode} during the calls")
            finally:
                running.terminate()
                try:
                    running.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    running.kill()
                    running.wait()
    print("all invoke checks passed")


if __name__ == "__main__":
    main()
