# SPDX-License-Identifier: GPL-3.0-or-later
"""The operator's keys do what they should. The scene is fed in pieces (one
recorder run each) with keys pressed in between, so that every piece of the
waterfall was painted with known settings: "b" blanks the sferics, "n" nulls
them (and turns down each carrier as the null pattern predicts), "s" freezes the
waterfall, "<" halves the columns per second, "d", "a", "e" and the level keys
change the status field, and the level keys the brightness of new columns."""

import math

import harness as h
from harness import check

TIME_1 = " 93ms/p 1av   "   # N 1024 x AV 1 / (2 x 5513 Hz), padded to 14
WINDOW = "-100..-20dB"


def field(time_text, level_text):
    return time_text.ljust(14)[:14] + level_text.ljust(16)[:16]


class Run:
    def __init__(self, m, rec):
        self.m, self.rec = m, rec
        self.seen = 0  # columns painted so far

    def piece(self, seconds):
        """Feeds a piece of the scene; returns the quiet-row log lines it added,
        {column: line}."""
        self.rec.run_fast(seconds)
        top = h.bin_row(h.QUIET_BIN) - 2
        self.m.point(300, top)
        log = self.m.log_columns(top)
        new = {c: r for c, r in log.items() if c >= self.seen}
        if new:
            self.seen = max(new) + 1
        return new


def quietest(rows):
    """The column in the middle half of a piece with the lowest quiet-row level:
    one without a sferic."""
    cols = sorted(rows)
    return min(cols[len(cols) // 4:3 * len(cols) // 4], key=lambda c: rows[c][2])


def body(rows):
    """The levels of a piece without its first columns, which hold the seam
    between two recorder runs."""
    return [rows[c][2] for c in sorted(rows)[3:]]


def test(build, cleanup):
    x = h.Xvfb(cleanup)
    run = h.run_dir(cleanup)
    opts = ["SERVER=1", "SR=%d" % h.SR, "NOTONE"] + h.LEVEL_OPTS + ["NB=%d" % h.BLANKER]
    m = h.Moravine(build, x, run, cleanup).start(opts)
    rec = h.Recorder(build, run, m.env, cleanup)
    r = Run(m, rec)

    m.wait_status(field(TIME_1, WINDOW + "B"))
    print("  status field at start: %r" % m.status())

    # b: with NB= the blanker starts on. It takes the sferics down by some 25 dB
    # (the few samples of each burst's tail below the threshold stay) and leaves
    # the carriers as they are.
    piece_a = r.piece(20)
    m.point(quietest(piece_a) - 1, 100)
    _, spectrum = m.spectrum()
    for name, b, level, bearing in h.CARRIERS:
        f, l, d = spectrum[b]
        check(abs(l - level) <= 1.5 and h.angle_diff(d, bearing) <= 3,
              "blanker on: %s reads %.1f dB, %d deg" % (name, l, d))
    m.key("b")
    m.wait_status(field(TIME_1, WINDOW))
    piece_b = r.piece(20)
    la, lb = body(piece_a), body(piece_b)
    pa, pb = h.percentile(la, 0.95), h.percentile(lb, 0.95)
    check(pb > h.median(lb) + 35, "blanker off: the sferics stand %.1f dB above the floor" % (pb - h.median(lb)))
    check(pa < pb - 18, "b switches the blanker off: the sferics come back (p95 %.1f dB against %.1f blanked)" % (pb, pa))

    # n: the null on the sferics' bearing 160 takes them out again, and each
    # carrier drops by cos^2((340 - bearing) / 2) (null power 0.5 of E + null x H).
    m.key("n")
    m.wait_status(field(TIME_1, WINDOW + " 160\u00b0N"))
    piece_c = r.piece(20)
    lc = body(piece_c)
    pc = h.percentile(lc, 0.95)
    check(pc < h.percentile(lb, 0.95) - 15 and pc < h.median(lc) + 10,
          "n nulls the sferics into the floor (p95 %.1f dB against %.1f, floor %.1f)"
          % (pc, h.percentile(lb, 0.95), h.median(lc)))
    m.point(quietest(piece_c) - 1, 100)
    _, spectrum = m.spectrum()
    for name, b, level, bearing in h.CARRIERS:
        drop = 10 * math.log10(math.cos(math.radians((340 - bearing) / 2)) ** 2)
        f, l, d = spectrum[b]
        check(abs(l - (level + drop)) <= 1.5 and h.angle_diff(d, bearing) <= 3,
              "null on: %s reads %.1f dB (%.1f %+.1f), %d deg" % (name, l, level, drop, d))
    m.key("n")
    m.wait_status(field(TIME_1, WINDOW))

    # s: frozen, a piece of the scene paints nothing; again, it paints.
    m.key("s")
    before = m.point(300, h.bin_row(h.QUIET_BIN) - 2)
    piece_d = r.piece(10)
    check(len(piece_d) == 0, "s freezes: no column painted while frozen (%d)" % len(piece_d))
    after = m.screenshot()
    band = (0, h.bin_row(512), 1024, 768)
    check(after.region(*band) == before.region(*band), "the frozen waterfall is unchanged pixel for pixel")
    m.key("s")
    piece_e = r.piece(10)
    check(len(piece_e) > 90, "s again: the waterfall runs on (%d columns)" % len(piece_e))
    check(m.screenshot().region(*band) != after.region(*band), "and the picture changes")

    # < and >: two blocks per column halve the column rate.
    m.key("less")
    m.wait_status(field(" .19s/p 2av", WINDOW))
    piece_f = r.piece(10)
    check(abs(len(piece_f) - len(piece_e) / 2) <= 3,
          "< averages two blocks per column: %d columns where one block gave %d" % (len(piece_f), len(piece_e)))
    m.key("greater")
    m.wait_status(field(TIME_1, WINDOW))

    # a: the averaging modes in turn.
    for tag in ("pk", "wa", "qa", "av"):
        m.key("a")
        m.wait_status(field(" 93ms/p 1" + tag, WINDOW))
    check(True, "a steps av, pk, wa, qa, av")

    # e: the antennas.
    for sel in ("E", "H", ""):
        m.key("e")
        m.wait_status(field(TIME_1, WINDOW + sel))
    check(True, "e steps both, E, H, both")

    # d: level modes 2, 3, 0, 1; in the amplitude modes "*" and "/" scale by sqrt 2.
    for text in (" 1%s", " 1%+"):
        m.key("d")
        m.wait_status(field(TIME_1, text))
    m.key("asterisk")
    m.wait_status(field(TIME_1, " 1.41%+"))
    m.key("slash")
    m.wait_status(field(TIME_1, " 1%+"))
    m.key("d")
    m.wait_status(field(TIME_1, " 1%"))
    m.key("d")
    m.wait_status(field(TIME_1, WINDOW))
    check(True, "d steps the level modes 2, 3, 0, 1 and * / scale the amplitude")

    # The dB window keys; new columns are painted darker, and still read right.
    for key, text in (("plus", "-95..-15dB"), ("minus", WINDOW), ("asterisk", "-100..-15dB"),
                      ("slash", WINDOW), ("underscore", "-100..-25dB"), ("asterisk", WINDOW),
                      ("plus", "-95..-15dB")):
        m.key(key)
        m.wait_status(field(TIME_1, text))
    check(True, "+ - * / _ move the dB window")
    piece_g = r.piece(10)
    name, b, level, bearing = h.CARRIERS[0]
    img = m.screenshot()

    def brightness(c):
        p = img.pixel(c, h.bin_row(b))
        return max(p) + min(p)
    old = brightness(quietest(piece_e))
    new = brightness(quietest(piece_g))
    want = 255 * 5 / 80.0  # the window moved up by 5 of its 80 dB
    check(abs((old - new) - want) <= 4, "%s is %d brighter in the -100..-20 dB columns than in the -95..-15 dB ones "
          "(%.0f expected)" % (name, old - new, want))
    m.point(quietest(piece_g) - 1, 100)
    _, spectrum = m.spectrum()
    for name, b, level, bearing in h.CARRIERS:
        check(abs(spectrum[b][1] - level) <= 1.5, "%s still reads %.1f dB in the moved window" % (name, spectrum[b][1]))

    m.key("q")
    check(m.wait_exit() == 0, "q ends the run with status 0")


if __name__ == "__main__":
    h.main(test)
