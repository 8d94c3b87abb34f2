# SPDX-License-Identifier: GPL-3.0-or-later
"""The simulated station as an operator reads it: every carrier, the beacon and
the drifting carrier at their frequency, level and bearing in the read-out, the
spectrum export (F12) and the log export (Shift-F12); a snapshot ("f") that other
programs open and that replays (LOADBMP=) to the very same exports; "q" ends the
run with the CPU-load line."""

import os
import shutil
import subprocess

import harness as h
from harness import check

SECONDS = 60  # 645 columns: less than one screen width, so nothing wraps


def quiet_columns(levels):
    """Columns whose level at the quiet row ({column: level}), and that of both
    neighbours, is near the floor: no sferic in them."""
    floor = h.median(list(levels.values()))
    q = set()
    for c in levels:
        if c - 1 in levels and c + 1 in levels and max(levels[c - 1], levels[c], levels[c + 1]) < floor + 3:
            q.add(c)
    return floor, q


def within(rows, fn, share):
    good = sum(1 for r in rows if fn(r))
    return good >= share * len(rows), "%d of %d" % (good, len(rows))


def test(build, cleanup):
    x = h.Xvfb(cleanup)
    run = h.run_dir(cleanup)
    opts = ["SERVER=1", "SR=%d" % h.SR, "NOTONE"] + h.LEVEL_OPTS
    m = h.Moravine(build, x, run, cleanup).start(opts)
    rec = h.Recorder(build, run, m.env, cleanup)
    rec.run_fast(SECONDS)

    # The quiet row: where the sferics show, away from every carrier.
    m.point(300, h.bin_row(h.QUIET_BIN) - 2)
    quiet_log = m.log_columns(h.bin_row(h.QUIET_BIN) - 2)
    columns = max(quiet_log) + 1
    check(600 <= columns <= 700, "%d s of the scene paint about 645 columns (%d)" % (SECONDS, columns))
    levels = {c: r[2] for c, r in quiet_log.items()}
    floor, quiet = quiet_columns(levels)
    sferic_cols = [c for c, l in levels.items() if l > floor + 20]
    check(len(sferic_cols) >= 20, "sferics stand out of the floor (%.1f dB) in %d columns" % (floor, len(sferic_cols)))
    check(len(quiet) >= columns // 2, "most columns are free of sferics (%d)" % len(quiet))
    x0 = min((c for c in quiet if 100 <= c <= 600), key=lambda c: abs(c - 400))
    print("  quiet column %d, floor %.1f dB at %.1f Hz" % (x0, floor, h.bin_freq(h.QUIET_BIN)))

    # Every steady carrier: read-out, spectrum, log.
    spectrum = None
    readouts = {}
    for name, b, level, bearing in h.CARRIERS:
        y = h.bin_row(b)
        m.point(x0 - 1, y - 2)
        text, f, l, d, flag = m.readout_at(y - 2)
        readouts[name] = (f, l, d)
        check(abs(f - h.bin_freq(b)) <= h.BIN_WIDTH and abs(l - level) <= 1.5 and h.angle_diff(d, bearing) <= 3,
              "%s read-out %r: %.2f Hz %.1f dB %d deg" % (name, text.rstrip(), h.bin_freq(b), level, bearing))
        if spectrum is None:
            t, spectrum = m.spectrum()
            check(len(spectrum) == h.BINS_SHOWN, "the spectrum export has a line per bin (%d)" % len(spectrum))
            check(abs(spectrum[0][0] - h.BASE) < 0.01 and abs(spectrum[-1][0] - h.bin_freq(512)) < 0.01,
                  "it runs from %.2f to %.2f Hz" % (spectrum[0][0], spectrum[-1][0]))
        near = spectrum[b - 3:b + 4]
        peak = max(near, key=lambda r: r[1])
        fr, lr, dr = spectrum[b]
        check(abs(peak[0] - h.bin_freq(b)) <= h.BIN_WIDTH and abs(lr - level) <= 1.5 and h.angle_diff(dr, bearing) <= 3,
              "%s in the spectrum: peak %.2f Hz, %.1f dB, %d deg" % (name, peak[0], lr, dr))
        log = m.log_columns(y - 2, columns)
        top = max(r[2] for r in log.values())
        check(max(log) == columns - 1 and top <= -20, "%s log has a line per painted column without a mark (%d), "
              "none above the top of the level window (%.1f dB)" % (name, len(log), top))
        rows = [log[c] for c in sorted(quiet) if c in log]
        ok, n = within(rows, lambda r: abs(r[1] - h.bin_freq(b)) <= h.BIN_WIDTH and abs(r[2] - level) <= 1.5
                       and h.angle_diff(r[3], bearing) <= 3, 0.95)
        med = (h.median([r[1] for r in rows]), h.median([r[2] for r in rows]), h.median([r[3] for r in rows]))
        check(ok and abs(med[0] - h.bin_freq(b)) <= h.BIN_WIDTH / 2 and abs(med[1] - level) <= 1.0
              and h.angle_diff(med[2], bearing) <= 2,
              "%s log: %s quiet columns within tolerance, median %.2f Hz %.1f dB %d deg" % (name, n, *med))

    # The keyed beacon: key-down and key-up columns on its row, at its level and bearing.
    name, b, level, bearing = h.BEACON
    m.point(x0 - 1, h.bin_row(b) - 2)
    log = m.log_columns(h.bin_row(b) - 2, columns)
    rows = [log[c] for c in sorted(quiet) if c in log]
    down = [r for r in rows if r[2] > level - 3]
    up = [r for r in rows if r[2] < level - 25]
    check(len(down) >= 20 and len(up) >= 20, "beacon keyed: %d key-down and %d key-up quiet columns" % (len(down), len(up)))
    top = max(r[2] for r in rows)
    check(abs(top - level) <= 1.5, "beacon key-down level %.1f dB (%.1f)" % (top, level))
    ok, n = within(down, lambda r: h.angle_diff(r[3], bearing) <= 3 and abs(r[1] - h.bin_freq(b)) <= h.BIN_WIDTH, 0.9)
    check(ok, "beacon bearing %d deg and frequency %.2f Hz in %s key-down columns" % (bearing, h.bin_freq(b), n))

    # The drifting carrier where the scene has it at this column's time.
    want = h.drift_hz(h.column_centre_seconds(x0))
    lo, hi = int(h.DRIFT_LOW / h.BIN_WIDTH) - 2, int(h.DRIFT_HIGH / h.BIN_WIDTH) + 3
    f, l, d = max(spectrum[lo:hi], key=lambda r: r[1])
    check(abs(f - h.BASE - want) <= h.BIN_WIDTH and h.DRIFT_LEVEL - 2 <= l <= h.DRIFT_LEVEL + 1
          and h.angle_diff(d, h.DRIFT_BEARING) <= 3,
          "drift at %.1f Hz (scene %.1f), %.1f dB, %d deg" % (f - h.BASE, want, l, d))

    # Snapshot: away from the exported column so that the marks are elsewhere.
    img = m.point(900, 100)
    for f in os.listdir(run):
        if f.startswith("cs"):
            os.remove(os.path.join(run, f))
    m.key("f")
    size = 54 + 3 * h.SCREEN_W * h.SCREEN_H

    def saved():
        for f in os.listdir(run):
            if f.startswith("cs") and f.endswith(".bmp") and os.path.getsize(os.path.join(run, f)) == size:
                return f
        return None
    bmp = h.wait_for(saved, 30, "the snapshot cs*.bmp")
    check(len(bmp) == len("cs000000.bmp"), "snapshot named %s" % bmp)
    opened = None
    try:
        from PIL import Image as PilImage
        with PilImage.open(os.path.join(run, bmp)) as im:
            opened = "Pillow: %s %s" % (im.size, im.mode)
            check(im.size == (1024, 768) and im.mode == "RGB", "the snapshot opens in " + opened)
    except ImportError:
        if shutil.which("identify"):
            r = subprocess.run(["identify", "-format", "%w %h %z", os.path.join(run, bmp)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            opened = "ImageMagick: " + r.stdout.decode()
            check(r.returncode == 0 and r.stdout.decode() == "1024 768 8", "the snapshot opens in " + opened)
    check(opened is not None, "Pillow or ImageMagick available to open the snapshot")
    shot = h.read_bmp(os.path.join(run, bmp))
    now = m.screenshot()
    check(shot.region(0, h.HEADER, 1024, 768) == now.region(0, h.HEADER, 1024, 768),
          "the snapshot holds the screen's waterfall pixel for pixel")

    m.key("q")
    rc = m.wait_exit()
    out = m.out.decode(errors="replace")
    check(rc == 0, "q ends the run with status 0 (%d)" % rc)
    check("cpuload" in out, "the CPU-load line is printed: %r" % out.strip())

    # Replay the snapshot: same read-outs and the very same spectrum export.
    r = h.Moravine(build, x, run, cleanup).start(["SR=%d" % h.SR, "NOTONE"] + h.LEVEL_OPTS + ["LOADBMP=" + bmp])
    band = shot.region(0, h.bin_row(512), 1024, 768)
    h.wait_for(lambda: r.screenshot().region(0, h.bin_row(512), 1024, 768) != bytes(len(band)), 30,
               "the replayed waterfall")
    for name, b, level, bearing in h.CARRIERS:
        r.point(x0 - 1, h.bin_row(b) - 2)
        _, f, l, d, _ = r.readout_at(h.bin_row(b) - 2)
        check((f, l, d) == readouts[name], "%s replay read-out %.2f Hz %.1f dB %d deg as live" % (name, f, l, d))
    t, again = r.spectrum()
    check(again == spectrum, "the replayed spectrum export equals the live one line for line")
    r.key("q")
    status = r.wait_exit()
    check(status == 0, "q ends the replay with status 0 (%d): %s" % (status, r.err.decode(errors="replace")[-300:]))


if __name__ == "__main__":
    h.main(test)
