# SPDX-License-Identifier: GPL-3.0-or-later
"""make demo takes extra keys for the station in ARGS, as the README says
(`make demo ARGS='NB=2000'`): the Makefile hands them to scripts/demo.sh, and the
script starts moravine with them after its own."""

import os
import subprocess

import harness as h
from harness import check

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEYS = ["NB=2000", "DBMIN=-100"]


def children(pid):
    """The processes whose parent is pid, as (pid, argv)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid != pid:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except (OSError, IndexError, ValueError):
            continue
        found.append((int(entry), argv))
    return found


def test(build, cleanup):
    # The Makefile passes ARGS on to the script, word by word.
    p = subprocess.run(["make", "-n", "-C", SOURCE, "demo", "BUILD=" + build, "ARGS=" + " ".join(KEYS)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    line = "sh scripts/demo.sh %s %s" % (build, " ".join(KEYS))
    check(p.returncode == 0 and line in p.stdout.decode(errors="replace").splitlines(),
          "make -n demo ARGS=...: runs %r: %r" % (line, p.stdout.decode(errors="replace")[-300:]))

    # The script starts moravine with its own keys and then these.
    x = h.Xvfb(cleanup)
    top = os.path.dirname(h.run_dir(cleanup))
    script = subprocess.Popen(["sh", os.path.join(SOURCE, "scripts", "demo.sh"), build] + KEYS, cwd=top,
                              env=x.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    cleanup.append(lambda: h.stop_process(script))

    def station():
        if script.poll() is not None:
            raise h.Failure("demo.sh ended (%d): %s" % (script.returncode, script.stderr.read().decode(errors="replace")))
        for pid, argv in children(script.pid):
            if argv and os.path.basename(argv[0]) == "moravine":
                return pid, argv
        return None
    pid, argv = h.wait_for(station, 30, "demo.sh to start moravine")
    check(argv[1:] == ["SERVER=1", "SR=5513"] + KEYS, "moravine started as %r" % argv)
    pumps = [p for p, a in children(script.pid) if a and os.path.basename(a[0]) == "wavepump"]
    check(len(pumps) == 1, "demo.sh runs one recorder beside moravine: %r" % children(script.pid))
    os.kill(pid, 15)
    h.wait_for(lambda: script.poll() is not None, 30, "demo.sh to end with moravine")

    def gone(p):
        try:
            with open("/proc/%d/stat" % p) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True
    check(gone(pumps[0]), "the recorder ended with the script")


if __name__ == "__main__":
    h.main(test)
