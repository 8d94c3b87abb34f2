#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Pictures of a bearing log (moravine --log): a polar plot of bearing against
time and a bearing-versus-frequency chart, side by side in one PNG.

  /usr/bin/python3 scripts/plot_bearings.py night.csv [-o night.png]
      [--kind both|time|freq] [--min-clarity C] [--min-snr DB]
      [--freq LOW:HIGH] [--station NAME] [--title TEXT]

Polar plot: north up, bearings clockwise as on a compass; the radius is the
time since the first line, so the newest lines lie outside; the colour is the
frequency. Frequency chart: every line at its frequency and bearing, coloured
by its level. Lines whose clarity or margin is below the limits are left out.
"""

import argparse
import csv
import datetime
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
except ImportError:  # make deps installs python3-matplotlib and python3-numpy
    print("plot_bearings.py needs matplotlib and numpy (python3-matplotlib, python3-numpy)", file=sys.stderr)
    sys.exit(1)

HEADER = ["time_utc", "station", "freq_hz", "level_db", "bearing_deg", "clarity", "snr_db"]


def parse_time(text):
    # 2026-12-24T21:07:03.250Z
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)


def read_log(path, args):
    """The lines that pass the filters, as numpy arrays."""
    t, f, lv, b, stations = [], [], [], [], set()
    with open(path, newline="") as fh:
        rows = csv.reader(fh)
        header = next(rows, None)
        if header != HEADER:
            raise SystemExit("%s: not a bearing log (the first line is not %s)" % (path, ",".join(HEADER)))
        for n, row in enumerate(rows, start=2):
            if len(row) != len(HEADER):
                raise SystemExit("%s line %d: %d fields, a log line has %d" % (path, n, len(row), len(HEADER)))
            try:
                when = parse_time(row[0])
                freq, level, bearing, clarity, snr = (float(x) for x in row[2:])
            except ValueError as e:
                raise SystemExit("%s line %d: %s" % (path, n, e))
            if args.station and row[1] != args.station:
                continue
            if clarity < args.min_clarity or snr < args.min_snr:
                continue
            if args.freq and not (args.freq[0] <= freq <= args.freq[1]):
                continue
            stations.add(row[1])
            t.append(when)
            f.append(freq)
            lv.append(level)
            b.append(bearing)
    return t, np.array(f), np.array(lv), np.array(b), sorted(stations)


def freq_range(text):
    try:
        low, high = (float(x) for x in text.split(":"))
    except ValueError:
        raise argparse.ArgumentTypeError("give LOW:HIGH in Hz, for example 135700:137800")
    if not low < high:
        raise argparse.ArgumentTypeError("LOW must be below HIGH")
    return low, high


def polar_panel(ax, t, f, b):
    ax.set_theta_zero_location("N")
    ax.set_theta_direction(-1)
    minutes = np.array([(x - t[0]).total_seconds() / 60 for x in t])
    dots = ax.scatter(np.radians(b), minutes, c=f, s=4, cmap="viridis", alpha=0.6, linewidths=0)
    ax.set_title("bearing against time (radius: minutes since %s)" % t[0].strftime("%H:%M:%S UTC"), pad=18)
    ax.set_rlabel_position(112.5)
    return dots


def freq_panel(ax, f, lv, b):
    dots = ax.scatter(f, b, c=lv, s=4, cmap="inferno", alpha=0.6, linewidths=0)
    ax.set_xlabel("frequency [Hz]")
    ax.set_ylabel("bearing [deg]")
    ax.set_ylim(0, 360)
    ax.set_yticks(range(0, 361, 45))
    ax.grid(True, alpha=0.3)
    ax.set_title("bearing against frequency")
    return dots


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("log", help="the CSV written by moravine --log")
    ap.add_argument("-o", "--output", help="the PNG to write (the log's name with .png)")
    ap.add_argument("--kind", choices=("both", "time", "freq"), default="both")
    ap.add_argument("--min-clarity", type=float, default=0.0, help="leave out lines of lower clarity (0..1)")
    ap.add_argument("--min-snr", type=float, default=0.0, help="leave out lines of a smaller margin [dB]")
    ap.add_argument("--freq", type=freq_range, help="only lines from LOW to HIGH Hz")
    ap.add_argument("--station", help="only this station's lines")
    ap.add_argument("--title", help="a title above the pictures")
    args = ap.parse_args()
    out = args.output or (args.log[:-4] if args.log.endswith(".csv") else args.log) + ".png"

    t, f, lv, b, stations = read_log(args.log, args)
    if len(t) == 0:
        raise SystemExit("%s: no line to plot (after the filters)" % args.log)

    panels = ["time", "freq"] if args.kind == "both" else [args.kind]
    fig = plt.figure(figsize=(7 * len(panels), 6.4), dpi=100)
    for i, kind in enumerate(panels, start=1):
        if kind == "time":
            ax = fig.add_subplot(1, len(panels), i, projection="polar")
            fig.colorbar(polar_panel(ax, t, f, b), ax=ax, shrink=0.7, pad=0.1, label="frequency [Hz]")
        else:
            ax = fig.add_subplot(1, len(panels), i)
            fig.colorbar(freq_panel(ax, f, lv, b), ax=ax, shrink=0.9, label="level [dB]")
    span = "%s to %s" % (t[0].strftime("%Y-%m-%d %H:%M:%S"), t[-1].strftime("%H:%M:%S UTC"))
    fig.suptitle(args.title or "%s: %d lines, %s" % (", ".join(stations), len(t), span))
    fig.tight_layout()
    fig.savefig(out)
    print("%s: %d lines -> %s" % (args.log, len(t), out))


if __name__ == "__main__":
    main()
