# SPDX-License-Identifier: GPL-3.0-or-later
"""Ending the program: "q" with status 0 and the CPU-load line; closing the
window, also in the middle of Morse text entry (where "q" is a letter)."""

import re

import harness as h
from harness import check


def test(build, cleanup):
    x = h.Xvfb(cleanup)
    run = h.run_dir(cleanup)
    opts = ["SERVER=1", "SR=%d" % h.SR, "NOTONE"]

    m = h.Moravine(build, x, run, cleanup).start(opts)
    h.Recorder(build, run, m.env, cleanup).run_fast(5)
    m.key("q")
    rc = m.wait_exit()
    out = m.out.decode(errors="replace").splitlines()
    check(rc == 0, "q: exit status 0 (%d)" % rc)
    lines = [ln for ln in out if ln.startswith("cpuload")]
    check(len(lines) == 1 and re.match(r"^cpuload [\d.]+ %  $", lines[0]) and 0 <= float(lines[0].split()[1]) <= 100,
          "q: one CPU-load line %r" % lines)

    m = h.Moravine(build, x, run, cleanup).start(opts)
    m.close_window()
    rc = m.wait_exit()
    check(rc == 0, "closing the window ends the run with status 0 (%d)" % rc)

    # Text entry: Enter shows the TX field; "q" is typed as a Morse letter and
    # echoed on the second header row; closing the window still ends the run.
    m = h.Moravine(build, x, run, cleanup).start(opts)
    m.key("Return")
    h.wait_for(lambda: re.match(r"^  TX: \d+(\.\d+)?Hz [\d.]+m?s/dot *$", m.status()), 20, "the TX field")
    check(True, "Enter opens text entry: %r" % m.status())
    m.key("q")
    h.wait_for(lambda: m.text(0, 8, 2) == "q ", 20, "the typed q echoed on the second header row")
    check(m.running(), "q during text entry is a letter, not the end")
    m.close_window()
    rc = m.wait_exit()
    check(rc == 0, "closing the window ends the run during text entry too (%d)" % rc)


if __name__ == "__main__":
    h.main(test)
