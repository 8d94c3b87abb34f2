# SPDX-License-Identifier: GPL-3.0-or-later
"""Shared pieces of the end-to-end tests: a private X server, the real programs
in a private run directory, the pointer and keys through xdotool, screenshots,
the header texts read back with the console font, and the export files.

Every wait polls for a condition with a deadline; nothing sleeps for a fixed
time in place of a condition.
"""

import ctypes
import gzip
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# ---------------------------------------------------------------- the scene
# The simulated station as docs/simulated-station.md documents it (SR=5513,
# N=1024, displayed = audio + 135500 Hz).
SR = 5513
N = 1024
BASE = 135500.0
BIN_WIDTH = SR / N
SCREEN_W, SCREEN_H = 1024, 768
HEADER = 16
STRIP_BOTTOM = SCREEN_H - 1  # one strip
BINS_SHOWN = 513             # bins 0..512
BLANKER = 2000               # the documented NB= value
SFERIC_BEARING = 160

CARRIERS = [  # name, bin, level dB, bearing deg
    ("carrier 1", 60, -37.0, 45),
    ("carrier 2", 150, -43.0, 120),
    ("carrier 3", 250, -49.0, 200),
    ("carrier 4", 320, -40.0, 285),
    ("carrier 5", 430, -52.0, 340),
]
BEACON = ("beacon", 380, -46.0, 250)
DRIFT_LOW, DRIFT_HIGH, DRIFT_PERIOD, DRIFT_LEVEL, DRIFT_BEARING = 1000.0, 1060.0, 240.0, -50.0, 20
QUIET_BIN = 280  # no carrier near; the sferics are strong here

# The e2e level window: level mode 1 from -100 to -20 dB, at the default IN=2.
LEVEL_OPTS = ["IN=2", "DBMIN=-100", "DBMAX=-20"]


def bin_freq(b):
    return b * BIN_WIDTH + BASE


def bin_row(b):
    """Screen row of a bin in the one strip."""
    return STRIP_BOTTOM - b


def column_centre_seconds(c):
    """Scene time at the middle of waterfall column c of one recorder run (AV=1,
    two blocks per FFT length: the block of column c starts at frame 512 c)."""
    return (512 * c + N / 2) / SR


def drift_hz(t):
    x = t / DRIFT_PERIOD
    tri = 1 - abs(1 - 2 * (x - int(x)))
    return DRIFT_LOW + (DRIFT_HIGH - DRIFT_LOW) * tri


def angle_diff(a, b):
    return abs((a - b + 540) % 360 - 180)


# ---------------------------------------------------------------- reporting

class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)
    print("  ok: " + what)


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(0)


def wait_for(cond, timeout, what, interval=0.05):
    """Polls cond() until it returns a true value; that value is returned."""
    end = time.monotonic() + timeout
    while True:
        v = cond()
        if v:
            return v
        if time.monotonic() > end:
            raise Failure("timed out after %ss waiting for %s" % (timeout, what))
        time.sleep(interval)


def main(test):
    """Runs test(build_dir), prints the outcome and exits 0 only on a pass."""
    if len(sys.argv) < 2:
        print("usage: %s BUILD_DIR" % sys.argv[0])
        sys.exit(2)
    build = os.path.abspath(sys.argv[1])
    for prog in ("moravine", "wavepump"):
        if not os.access(os.path.join(build, prog), os.X_OK):
            print("FAIL: %s not built in %s" % (prog, build))
            sys.exit(1)
    for tool in ("Xvfb", "xdotool", "xdpyinfo", "import"):
        if shutil.which(tool) is None:
            print("FAIL: %s is not installed (make deps installs it)" % tool)
            sys.exit(1)
    cleanup = []
    try:
        test(build, cleanup)
    except Failure as e:
        print("FAIL: %s" % e)
        _cleanup(cleanup)
        sys.exit(1)
    except BaseException:
        _cleanup(cleanup)
        raise
    _cleanup(cleanup)
    print("PASS")
    sys.exit(0)


def _cleanup(items):
    for fn in reversed(items):
        try:
            fn()
        except Exception as e:  # keep cleaning up
            print("cleanup: %s" % e)
    items.clear()


# ---------------------------------------------------------------- X server

class Xvfb:
    """A private X server on a free display. Xvfb picks the display itself
    (-displayfd), so tests running side by side never race for one."""

    def __init__(self, cleanup, width=1280, height=1024):
        rfd, wfd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
             "-noreset"], pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(wfd)
        cleanup.append(self.stop)
        got = b""
        end = time.monotonic() + 20
        while not got.endswith(b"\n"):
            left = end - time.monotonic()
            ready, _, _ = select.select([rfd], [], [], max(0, left))
            if not ready:
                os.close(rfd)
                raise Failure("Xvfb did not report its display within 20 s")
            chunk = os.read(rfd, 16)
            if not chunk:
                os.close(rfd)
                raise Failure("Xvfb ended at start: %s" % self.proc.stderr.read().decode(errors="replace")[-300:])
            got += chunk
        os.close(rfd)
        self.display = ":" + got.decode().strip()

        def up():
            if self.proc.poll() is not None:
                raise Failure("Xvfb on %s ended" % self.display)
            r = subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            return r.returncode == 0
        wait_for(up, 20, "Xvfb on " + self.display)

    def env(self, extra=None):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        env["SDL_AUDIODRIVER"] = env.get("MORAVINE_E2E_AUDIODRIVER", "dummy")
        if extra:
            env.update(extra)
        return env

    def stop(self):
        stop_process(self.proc)


def env_without_display():
    """The environment of a program that must need no display at all."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    env["SDL_AUDIODRIVER"] = "dummy"
    return env


def stop_process(proc, grace=10):
    """Ends a program we started: politely first (SIGTERM), by force after grace s."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_dir(cleanup, prefix="moravine-e2e-"):
    """A fresh directory with an empty run directory inside, so that the
    calibration path ..\\fft\\rxcal486.txt never finds a file."""
    top = tempfile.mkdtemp(prefix=prefix)
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    run = os.path.join(top, "run")
    os.mkdir(run)
    return run


# ---------------------------------------------------------------- programs

class Recorder:
    """wavepump with the simulated station, writing capture files into cwd."""

    def __init__(self, build, cwd, env, cleanup):
        self.exe = os.path.join(build, "wavepump")
        self.cwd = cwd
        self.env = env
        self.proc = None
        cleanup.append(self.stop)

    def start(self, args):
        self.proc = subprocess.Popen([self.exe] + args, cwd=self.cwd, env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_fast(self, seconds, timeout=120):
        """Writes `seconds` of the scene as fast as the reader takes it and waits
        until the reader has taken the last file."""
        self.start(["/sim", "/fast", "/len:%d" % seconds, "/sr%d" % SR, "/dt1"])
        wait_for(lambda: self.proc.poll() is not None, timeout, "wavepump /sim /fast /len:%d to end" % seconds)
        out, err = self.proc.communicate()
        if self.proc.returncode != 0:
            raise Failure("wavepump exited with %d: %s" % (self.proc.returncode, err.decode(errors="replace")))
        wait_for(lambda: not os.path.exists(os.path.join(self.cwd, "audio.dat")), timeout,
                 "the last audio.dat to be read")

    def stop(self):
        stop_process(self.proc)


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def region(self, x0, y0, x1, y1):
        """Rows y0..y1-1, columns x0..x1-1 as bytes, for comparisons."""
        return b"".join(self.rgb[3 * (y * self.width + x0):3 * (y * self.width + x1)] for y in range(y0, y1))


def parse_ppm(data):
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m:
        raise Failure("screenshot is not a PPM image")
    w, h, maxval = int(m.group(1)), int(m.group(2)), int(m.group(3))
    body = data[m.end():]
    if maxval > 255:
        vals = struct.unpack(">%dH" % (w * h * 3), body[:w * h * 6])
        body = bytes(v * 255 // maxval for v in vals)
    return Image(w, h, body[:w * h * 3])


def read_bmp(path):
    """A 24-bit bottom-up BMP as an Image (rows top first)."""
    with open(path, "rb") as f:
        d = f.read()
    if d[:2] != b"BM":
        raise Failure("%s is not a BMP file" % path)
    off, = struct.unpack_from("<I", d, 10)
    w, h = struct.unpack_from("<ii", d, 18)
    bpp, = struct.unpack_from("<H", d, 28)
    if bpp != 24 or h <= 0:
        raise Failure("%s: %d bits per pixel, height %d" % (path, bpp, h))
    stride = (3 * w + 3) & ~3
    rgb = bytearray(3 * w * h)
    for y in range(h):
        row = d[off + (h - 1 - y) * stride: off + (h - 1 - y) * stride + 3 * w]
        for x in range(w):
            b, g, r = row[3 * x:3 * x + 3]
            rgb[3 * (y * w + x):3 * (y * w + x) + 3] = bytes((r, g, b))
    return Image(w, h, bytes(rgb))


class Font:
    """The console font the station draws its texts with, to read them back."""

    PATH = "/usr/share/consolefonts/Uni2-VGA8.psf.gz"

    def __init__(self):
        if not os.path.exists(self.PATH):
            raise Failure("console font %s missing (console-setup-linux)" % self.PATH)
        d = gzip.open(self.PATH).read()
        if d[:2] == b"\x36\x04":
            mode, size = d[2], d[3]
            count = 512 if mode & 1 else 256
            glyphs = [d[4 + i * size:4 + (i + 1) * size] for i in range(count)]
            table = d[4 + count * size:]
            unimap = {}
            i = g = 0
            while g < count and i + 1 < len(table):
                u, = struct.unpack_from("<H", table, i)
                i += 2
                if u == 0xFFFF:
                    g += 1
                elif u == 0xFFFE:
                    while struct.unpack_from("<H", table, i)[0] != 0xFFFF:
                        i += 2
                else:
                    unimap.setdefault(u, g)
        elif d[:4] == b"\x72\xb5\x4a\x86":
            hdr, flags, count, size, height, width = struct.unpack_from("<IIIIII", d, 8)
            glyphs = [d[hdr + i * size:hdr + (i + 1) * size] for i in range(count)]
            unimap = {}
            if flags & 1:
                p = hdr + count * size
                g = 0
                while g < count and p < len(d):
                    c = d[p]
                    if c == 0xFF:
                        g += 1
                        p += 1
                        continue
                    if c == 0xFE:
                        while p < len(d) and d[p] != 0xFF:
                            p += 1
                        continue
                    n = 1 if c < 0x80 else 2 if c < 0xE0 else 3 if c < 0xF0 else 4
                    unimap.setdefault(ord(d[p:p + n].decode("utf-8", "replace")[0]), g)
                    p += n
        else:
            raise Failure("unknown font format in " + self.PATH)
        self.shapes = {}
        chars = [chr(c) for c in range(0x21, 0x7F)] + ["\u00b0"]
        for ch in chars:
            g = unimap.get(ord(ch))
            if g is not None:
                self.shapes.setdefault(bytes(glyphs[g][:8]), ch)
        self.shapes[bytes(8)] = " "

    def read(self, img, left, top, count):
        """The text of count 8 x 8 cells from (left, top); unknown cells read "?"."""
        out = []
        for i in range(count):
            rows = []
            for y in range(8):
                bits = 0
                for x in range(8):
                    p = img.pixel(left + 8 * i + x, top + y)
                    bits = 2 * bits + (1 if p != (0, 0, 0) else 0)
                rows.append(bits)
            out.append(self.shapes.get(bytes(rows), "?"))
        return "".join(out)


class Moravine:
    """The program under test in its run directory, driven like an operator."""

    def __init__(self, build, xvfb, cwd, cleanup, env_extra=None):
        self.exe = os.path.join(build, "moravine")
        self.xvfb = xvfb
        self.cwd = cwd
        self.env = xvfb.env(env_extra)
        self.proc = None
        self.win = None
        self.font = None
        self.out = b""
        self.err = b""
        cleanup.append(self.kill)

    # -- life
    def start(self, args, window=True):
        self.proc = subprocess.Popen([self.exe] + args, cwd=self.cwd, env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if window:
            self.wait_window()
        return self

    def wait_window(self, timeout=30):
        def found():
            if self.proc.poll() is not None:
                out, err = self.proc.communicate()
                raise Failure("moravine ended (%d) before its window opened: %s%s" % (
                    self.proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")))
            r = self.xdo(["search", "--onlyvisible", "--name", "Moravine"], check=False)
            ids = [w for w in r.split() if w.isdigit()]
            for w in ids:
                geo = self.xdo(["getwindowgeometry", w], check=False)
                m = re.search(r"Geometry: (\d+)x(\d+)", geo)
                if m and int(m.group(1)) >= 640:
                    return w
            return None
        self.win = wait_for(found, timeout, "the Moravine window")
        geo = self.xdo(["getwindowgeometry", self.win])
        m = re.search(r"Geometry: (\d+)x(\d+)", geo)
        self.win_w, self.win_h = int(m.group(1)), int(m.group(2))
        self.xdo(["windowfocus", self.win], check=False)
        # The first picture: the header is drawn once start-up is through.
        wait_for(lambda: self.screenshot().region(0, 0, SCREEN_W, 8) != bytes(3 * SCREEN_W * 8), 30,
                 "the header to be drawn")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=30):
        wait_for(lambda: self.proc.poll() is not None, timeout, "moravine to end")
        out, err = self.proc.communicate()
        self.out, self.err = out, err
        return self.proc.returncode

    def kill(self):
        stop_process(self.proc)

    # -- input
    def xdo(self, args, check=True):
        r = subprocess.run(["xdotool"] + args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and r.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    def to_window(self, x, y):
        """Screen pixel to window pixel (the window keeps the aspect ratio when scaled)."""
        s = min(self.win_w / SCREEN_W, self.win_h / SCREEN_H)
        ox = (self.win_w - SCREEN_W * s) / 2
        oy = (self.win_h - SCREEN_H * s) / 2
        return int(round(ox + (x + 0.5) * s - 0.5)), int(round(oy + (y + 0.5) * s - 0.5))

    def point(self, x, y, timeout=20):
        """Moves the pointer so that the cursor box's top-left pixel is (x, y), and
        waits until the box's marks show there."""
        wx, wy = self.to_window(x, y)
        self.xdo(["mousemove", "--window", self.win, str(wx), str(wy)])

        def marked():
            img = self.screenshot()
            return img if img.pixel(x, y) == (255, 255, 254) and img.pixel(x + 2, y + 4) == (255, 255, 254) else None
        return wait_for(marked, timeout, "the cursor marks at (%d, %d)" % (x, y))

    def key(self, *names):
        self.xdo(["windowfocus", self.win], check=False)
        self.xdo(["key", "--delay", "30"] + list(names))

    def close_window(self):
        """The window manager's close: WM_DELETE_WINDOW to the window."""
        send_delete_window(self.xvfb.display, int(self.win))

    # -- output
    def screenshot(self):
        r = subprocess.run(["import", "-window", self.win, "-depth", "8", "ppm:-"], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise Failure("import failed: " + r.stderr.decode(errors="replace"))
        img = parse_ppm(r.stdout)
        if (img.width, img.height) != (SCREEN_W, SCREEN_H):
            raise Failure("window is %dx%d, the tests read it at 1024x768" % (img.width, img.height))
        return img

    def text(self, left, top, count, img=None):
        if self.font is None:
            self.font = Font()
        return self.font.read(img or self.screenshot(), left, top, count)

    def readout(self, img=None):
        """The read-out field: 35 characters at the top left."""
        return self.text(0, 0, 35, img)

    def readout_at(self, y, timeout=20):
        """The read-out once it has been computed for a cursor box whose top row is
        y: its frequency lies within the box's rows. (While the sound card's
        block is awaited the marks follow the pointer at once and the numbers
        come with the next block.) Returns (text, freq, level, doa, flag)."""
        lo = bin_freq(STRIP_BOTTOM - (y + 4)) - BIN_WIDTH
        hi = bin_freq(STRIP_BOTTOM - y) + BIN_WIDTH
        last = []

        def there():
            text = self.readout()
            last[:] = [text]
            m = READOUT.match(text)
            if m and lo <= float(m.group("freq")) <= hi:
                return (text,) + parse_readout(text)
            return None
        try:
            return wait_for(there, timeout, "the read-out of the box at row %d" % y)
        except Failure:
            raise Failure("the read-out reads %r, not a frequency of rows %d..%d" % (last[0] if last else None, y, y + 4))

    def status(self, img=None):
        """The status field: 30 characters at the right end of the first header row."""
        return self.text(SCREEN_W - 240, 0, 30, img)

    def wait_status(self, expected, timeout=20):
        last = []

        def shown():
            last[:] = [self.status()]
            return last[0] == expected
        try:
            wait_for(shown, timeout, "status field %r" % expected)
        except Failure:
            raise Failure("status field reads %r, expected %r" % (last[0] if last else None, expected))

    def export(self, key, prefix, timeout=30, complete=None):
        """Presses the key and returns the text of the new export file, which is
        then removed so that the next export within the same second is new."""
        pattern = re.compile(r"^%s\d{6}\.txt$" % prefix)
        for f in os.listdir(self.cwd):
            if pattern.match(f):
                os.remove(os.path.join(self.cwd, f))
        self.key(key)

        def written():
            for f in os.listdir(self.cwd):
                if pattern.match(f):
                    p = os.path.join(self.cwd, f)
                    with open(p, "rb") as fh:
                        data = fh.read()
                    if data.endswith(b"\r\n") and (complete is None or complete(data)):
                        return (f, data)
            return None
        name, data = wait_for(written, timeout, "a %s*.txt export after %s" % (prefix, key))
        os.remove(os.path.join(self.cwd, name))
        return data.decode("cp437")

    def spectrum(self):
        """F12: the spectrum of the column under the cursor as (time, [(freq, level, doa)])."""
        text = self.export("F12", "cf", complete=lambda d: d.count(b"\r\n") >= 2 + BINS_SHOWN)
        return parse_spectrum(text)

    def log(self):
        """Shift-F12: the history of the cursor's row as [(time, freq, level, doa)]."""
        return parse_log(self.export("shift+F12", "ct"))

    def log_columns(self, top, painted=None):
        """Shift-F12 with the cursor box's top row at `top` on a waterfall that has
        not wrapped, as {column: (time, freq, level, doa)}. The export leaves out
        the columns where the box reads a white grid tick or time mark; the screen
        shows which. With `painted` (the number of painted columns) the lines must
        be exactly those of the painted columns without a mark."""
        rows = self.log()
        img = self.screenshot()
        kept = []
        for c in range(SCREEN_W):
            if len(kept) == len(rows):
                break
            if not reads_mark(img, c, top):
                kept.append(c)
        if len(kept) < len(rows):
            raise Failure("the log of the box at row %d has %d lines, more than the screen's columns" % (top, len(rows)))
        if painted is not None:
            want = [c for c in range(painted) if not reads_mark(img, c, top)]
            if kept != want:
                raise Failure("the log of the box at row %d has %d lines for the %d painted columns without a mark"
                              % (top, len(rows), len(want)))
        return dict(zip(kept, rows))


WHITE = (255, 255, 255)


def reads_mark(img, x, top):
    """Whether the read-out of a one-column box at (x, top) reads a white mark:
    its peak (the brightest of the five rows, the lowest on a tie) or the
    brighter row beside the peak (the upper on a tie) is white."""
    def bright(y):
        return sum(sorted(img.pixel(x, y))[::2]) if 0 <= y < SCREEN_H else 0
    py = max(range(top + 4, top - 1, -1), key=bright)
    ny = py + 1 if bright(py - 1) < bright(py + 1) else py - 1
    return img.pixel(x, py) == WHITE or (0 <= ny < SCREEN_H and img.pixel(x, ny) == WHITE)


def parse_spectrum(text):
    lines = text.split("\r\n")
    m = re.match(r"^ time +(\S+) s$", lines[0])
    if not m:
        raise Failure("spectrum export line 1 is %r" % lines[0])
    if lines[1] != " freq/Hz level/dB DOA/deg":
        raise Failure("spectrum export line 2 is %r" % lines[1])
    rows = []
    for ln in lines[2:]:
        if ln == "":
            continue
        f, l, d = ln.split()
        rows.append((float(f), float(l), int(d)))
    return float(m.group(1)), rows


def parse_log(text):
    lines = text.split("\r\n")
    if lines[0] != " time/s freq/Hz level/dB DOA/deg":
        raise Failure("log export line 1 is %r" % lines[0])
    rows = []
    for ln in lines[1:]:
        if ln == "":
            continue
        t, f, l, d = ln.split()
        rows.append((float(t), float(f), float(l), int(d)))
    return rows


READOUT = re.compile(r"^(?P<time>[ \d]\d:\d\d:\d\d| {3})(?P<freq>[ -][\d.]+)Hz(?P<flag> >| <|~| )"
                     r"(?P<level>-?[\d.]+)dB(?:(?P<doa>[ -]\d+)\u00b0(?P<word>..))? *$")


def parse_readout(text):
    m = READOUT.match(text)
    if not m:
        raise Failure("read-out line %r does not parse" % text)
    doa = int(m.group("doa")) if m.group("doa") else -1
    return float(m.group("freq")), float(m.group("level")), doa, m.group("flag")


def percentile(values, q):
    v = sorted(values)
    if not v:
        raise Failure("no values")
    k = min(len(v) - 1, max(0, int(round(q * (len(v) - 1)))))
    return v[k]


def median(values):
    return percentile(values, 0.5)


def send_delete_window(display, win):
    class XClientMessageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure("cannot open display " + display)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = win
    ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, win, 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)
