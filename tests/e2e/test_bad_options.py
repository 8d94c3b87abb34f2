# SPDX-License-Identifier: GPL-3.0-or-later
"""Command lines that cannot work are refused with one clear line on stderr and
a non-zero status, before any window opens."""

import os
import subprocess

import harness as h
from harness import check

CASES = [  # command line, the key the message must name
    (["STR=0"], "STR"),
    (["SCREEN=1000"], "SCREEN"),
    (["SERVER=1", "SR=5513", "STR=-2"], "STR"),
]


def test(build, cleanup):
    x = h.Xvfb(cleanup)
    run = h.run_dir(cleanup)
    exe = os.path.join(build, "moravine")
    for args, key in CASES:
        for with_display in (True, False):
            env = x.env()
            if not with_display:
                # No display at all: a program that tried to open its window
                # first would fail on that instead.
                env.pop("DISPLAY", None)
                env.pop("SDL_VIDEODRIVER", None)
            try:
                p = subprocess.run([exe] + args, cwd=run, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=30)
            except subprocess.TimeoutExpired:
                raise h.Failure("%s %s: still running after 30 s instead of refusing the command line"
                                % (" ".join(args), "with a display" if with_display else "without a display"))
            err = [ln for ln in p.stderr.decode(errors="replace").splitlines() if ln.strip()]
            where = "with a display" if with_display else "without a display"
            check(p.returncode != 0, "%s %s: status %d" % (" ".join(args), where, p.returncode))
            check(len(err) >= 1 and key in err[0], "%s %s: stderr names %s: %r" % (" ".join(args), where, key, err))
            check(p.stdout.strip() == b"", "%s %s: nothing on stdout" % (" ".join(args), where))
        check(h.Moravine(build, x, run, cleanup).xdo(["search", "--name", "Moravine"], check=False).strip() == "",
              "no window was left open")

    # A display that is named but cannot be reached is named in the reason.
    env = x.env()
    env["DISPLAY"] = ":59999"
    env.pop("SDL_VIDEODRIVER", None)
    env.pop("WAYLAND_DISPLAY", None)
    p = subprocess.run([exe, "SERVER=1"], cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    err = p.stderr.decode(errors="replace")
    check(p.returncode != 0 and any(":59999" in ln and ln.startswith("moravine: cannot open the window")
                                    for ln in err.splitlines()),
          "an unreachable display: status %d, the reason names it: %r" % (p.returncode, err[-200:]))

    # A sound card that cannot be opened: one line with SDL's reason, said once.
    env = h.env_without_display()
    env["SDL_AUDIODRIVER"] = "disk"
    env["SDL_DISKAUDIOFILEIN"] = os.path.join(run, "no-such-dir", "in.raw")
    p = subprocess.run([exe, "--headless", "SERVER=0", "SR=5513"], cwd=run, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=30)
    err = [ln for ln in p.stderr.decode(errors="replace").splitlines() if ln.startswith("moravine:")]
    check(p.returncode == 1 and len(err) == 1 and "no-such-dir" in err[0] and err[0].count("capture device") == 1,
          "a sound card that does not open: status %d, one line with the reason: %r" % (p.returncode, err))

    # Through ALSA to a device that is not there: the library's own lines stay
    # off the terminal, the station's one line and the recorder's stay.
    env = h.env_without_display()
    env["SDL_AUDIODRIVER"] = "alsa"
    env["AUDIODEV"] = "moravine-no-such-pcm"
    for cmd in ([exe, "--headless", "SERVER=0", "SR=5513"], [os.path.join(build, "wavepump"), "/sr5513", "/dt1"]):
        p = subprocess.run(cmd, cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        err = [ln for ln in p.stderr.decode(errors="replace").splitlines() if ln.strip()]
        name = os.path.basename(cmd[0])
        check(p.returncode != 0 and len(err) == 1 and err[0].startswith(name + ":") and "capture device" in err[0],
              "%s through ALSA without a device: status %d, one line of its own: %r" % (name, p.returncode, err))


if __name__ == "__main__":
    h.main(test)
