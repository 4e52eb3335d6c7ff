#!/usr/bin/env python3
"""Reads the JUnit files that ctest writes (--output-junit) and reports on them.

  test-report.py summary LABEL=FILE[+AGAIN]...
                                         one line per tree, then what failed: each failed
                                         assertion with its message, the watchdog's report of a
                                         hung program (where it hung, the top frames of each
                                         thread), or the last lines of a test without either.
                                         AGAIN: the results of the tests run once more after the
                                         known lock-up; one that passed there is named, not failed
  test-report.py known-hang FILE         the failed tests of one tree whose output shows the
                                         known lock-up inside Wine's X11 driver (below), one per
                                         line
  test-report.py failed FILE             the failed tests of one tree, one per line

The known lock-up: Wine's X11 driver holds the X connection's user lock while another thread,
reading the same connection for Direct3D's presentation, handles an X error and waits for that
lock; neither goes on. It lies outside the code under test. The watchdog's stacks show it:
Direct3D's presentation stopped inside the X connection, either the overlay's thread spinning in
wined3d_cs_emit_present or Direct3D's command thread inside swapchain_gl_present (glXSwapBuffers).
"""
import re
import sys
import xml.etree.ElementTree as ET

HANG_MARK = "WATCHDOG: the test hung"
KNOWN_HANG = ("wined3d_cs_emit_present", "swapchain_gl_present")


def cases(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    for case in root.iter("testcase"):
        out = case.findtext("system-out") or ""
        failure = case.find("failure")
        skipped = case.find("skipped") is not None or case.get("status") in ("notrun", "disabled")
        failed = failure is not None or case.get("status") == "fail"
        yield {
            "name": case.get("name"),
            "time": float(case.get("time") or 0),
            "failed": failed,
            "skipped": skipped and not failed,
            "message": failure.get("message", "") if failure is not None else "",
            "output": out,
        }


def strip_prompts(line):
    return re.sub(r"^(Wine-dbg>)+", "", line)


def digest(case):
    lines = [strip_prompts(l) for l in case["output"].splitlines()]
    shown = []
    # Each failed assertion with its message, up to the next line of the test framework.
    for i, line in enumerate(lines):
        if line.endswith(": Failure"):
            shown.append(line)
            for follow in lines[i + 1:i + 9]:
                if follow.startswith("["):
                    break
                shown.append("  " + follow)
    # A program that its watchdog ended: where it hung, and the top frames of each thread.
    frames = 0
    for line in lines:
        if line.startswith("WATCHDOG:") or line.startswith("Backtrace:"):
            shown.append(line)
            frames = 4
        elif frames and re.match(r"^\s*(=>)?\d+ 0x", line):
            shown.append("  " + line.strip()[:150])
            frames -= 1
    if not shown:
        shown = ["(last lines)"] + lines[-25:]
    return shown[:150]


def summary(args):
    failed_any = False
    report = []
    for arg in args:
        label, _, paths = arg.partition("=")
        path, _, again_path = paths.partition("+")
        found = cases(path)
        if found is None:
            print(f"   {label}: no results ({path})")
            continue
        found = list(found)
        again = {}
        if again_path:
            again = {c["name"]: c for c in cases(again_path) or []}
        passed = sum(1 for c in found if not c["failed"] and not c["skipped"])
        skipped = [c for c in found if c["skipped"]]
        failed = [c for c in found if c["failed"]]
        passed_again = [c for c in failed if c["name"] in again and not again[c["name"]]["failed"]]
        failed = [again.get(c["name"], c) for c in failed if c not in passed_again]
        seconds = sum(c["time"] for c in found)
        line = f"   {label}: {passed} passed, {len(skipped)} skipped, {len(failed)} failed ({seconds:.0f} s of tests)"
        if passed_again:
            names = ", ".join(c["name"] for c in passed_again)
            line += f"; passed when run again after the known lock-up in Wine's X11 driver: {names}"
        print(line)
        for c in failed:
            failed_any = True
            report.append(f"== failed in {label}: {c['name']} ({c['message'] or 'failed'}, {c['time']:.0f} s)")
            report.extend("   " + l for l in digest(c))
    if report:
        print("\n".join(report))
    return 1 if failed_any else 0


def known_hang(path):
    found = cases(path)
    if found is None:
        return 0
    for c in found:
        if c["failed"] and HANG_MARK in c["output"] and any(k in c["output"] for k in KNOWN_HANG):
            print(c["name"])
    return 0


def failed(path):
    for c in cases(path) or []:
        if c["failed"]:
            print(c["name"])
    return 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "summary":
        return summary(sys.argv[2:])
    if len(sys.argv) == 3 and sys.argv[1] == "known-hang":
        return known_hang(sys.argv[2])
    if len(sys.argv) == 3 and sys.argv[1] == "failed":
        return failed(sys.argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
