#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The moravine window in a real X server: it opens at 1024 x 768, shows the
video memory in the right colours with the header text in the console font,
and the program ends with status 0 on the key q and when the window is closed.

Usage: test_window.py BUILD_DIR. Starts its own Xvfb; exits 0 when every check
passes."""

import ctypes
import gzip
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1024, 768
FONT = "/usr/share/consolefonts/Uni2-VGA8.psf.gz"
TITLE = "Moravine by Tesvo"
TITLE_X = 280
# The replayed bitmap: three vertical bands, red, green and blue.
BANDS = [((0, 341), (255, 0, 0)), ((341, 682), (0, 255, 0)), ((682, 1024), (0, 0, 255))]


class Failure(Exception):
    pass


def wait_for(what, condition, deadline_s):
    """Polls condition until it returns something true; fails at the deadline."""
    end = time.monotonic() + deadline_s
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    end = time.monotonic() + 30
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], 0.1)
        chunk = os.read(read_end, 16) if ready else b""
        number += chunk
        if (ready and not chunk) or time.monotonic() > end or xvfb.poll() is not None:
            os.close(read_end)
            xvfb.kill()
            xvfb.wait()
            raise Failure("Xvfb did not start")
    os.close(read_end)
    display = ":" + number.decode().strip()
    # The display number comes a moment before the server takes clients.
    end = time.monotonic() + 30
    while subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() > end or xvfb.poll() is not None:
            xvfb.kill()
            xvfb.wait()
            raise Failure("Xvfb on %s does not answer" % display)
        time.sleep(0.05)
    return xvfb, display


def write_bitmap(path):
    row = bytearray()
    for x in range(WIDTH):
        for (lo, hi), (r, g, b) in BANDS:
            if lo <= x < hi:
                row += bytes((b, g, r))
    header = b"BM" + struct.pack("<IIIIiiHH", 54 + 3 * WIDTH * HEIGHT, 0, 54, 40, WIDTH, HEIGHT, 1, 24) + bytes(24)
    with open(path, "wb") as f:
        f.write(header)
        f.write(bytes(row) * HEIGHT)


def console_glyphs(text):
    """8 x 8 glyph rows of each character of text from the PSF1 console font."""
    data = gzip.open(FONT).read()
    if data[:2] != b"\x36\x04" or data[3] != 8:
        raise Failure("unexpected console font format")
    count = 512 if data[2] & 1 else 256
    at = 4 + count * 8
    glyph_of = {}
    for glyph in range(count):
        in_sequences = False
        while at + 1 < len(data):
            (u,) = struct.unpack_from("<H", data, at)
            at += 2
            if u == 0xFFFF:
                break
            if u == 0xFFFE:
                in_sequences = True
            elif not in_sequences:
                glyph_of.setdefault(u, glyph)
    return [data[4 + glyph_of[ord(c)] * 8: 4 + glyph_of[ord(c)] * 8 + 8] for c in text]


def tool(args, env, **kwargs):
    """Runs one X tool; a tool that hangs fails the test rather than stalling it."""
    try:
        return subprocess.run(args, env=env, capture_output=True, timeout=15, **kwargs)
    except subprocess.TimeoutExpired:
        raise Failure(args[0] + " did not answer")


def window_id(env):
    found = tool(["xdotool", "search", "--name", "^Moravine$"], env, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def window_size(env, wid):
    info = tool(["xwininfo", "-id", wid], env, text=True).stdout
    size = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Width", "Height"):
            size[key] = int(value)
    return size.get("Width"), size.get("Height")


def screenshot(env, wid):
    shot = tool(["import", "-window", wid, "-depth", "8", "rgb:-"], env)
    if shot.returncode != 0 or len(shot.stdout) != 3 * WIDTH * HEIGHT:
        return None
    return shot.stdout


def pixel(shot, x, y):
    i = 3 * (y * WIDTH + x)
    return tuple(shot[i:i + 3])


def picture_shown(shot, glyphs):
    """The bitmap's bands in their colours, and the title in white console-font text."""
    for (lo, hi), colour in BANDS:
        for x in (lo + 40, (lo + hi) // 2 + 60, hi - 40):
            if pixel(shot, x, 700) != colour:
                return False
    for i, rows in enumerate(glyphs):
        for y in range(8):
            for x in range(8):
                lit = (rows[y] >> (7 - x)) & 1
                if pixel(shot, TITLE_X + 8 * i + x, y) != ((255, 255, 255) if lit else (0, 0, 0)):
                    return False
    return True


def close_window(env, wid):
    """What a window manager does for the close button: WM_DELETE_WINDOW."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise Failure("cannot open the X display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(wid)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(wid), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def run_once(binary, work, env, end_by):
    program = subprocess.Popen([binary, "LOADBMP=x.bmp"], cwd=work, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wid = wait_for("the window", lambda: program.poll() is None and window_id(env)
                       or (program.poll() is not None and "gone"), 30)
        if wid == "gone":
            raise Failure("moravine ended before its window opened: status %s, %s"
                          % (program.returncode, program.stderr.read().decode(errors="replace")))
        size = window_size(env, wid)
        if program.poll() is not None:
            raise Failure("moravine ended with its window open: status %s, %s"
                          % (program.returncode, program.stderr.read().decode(errors="replace")))
        if size != (WIDTH, HEIGHT):
            raise Failure("window is %s x %s, not %d x %d" % (size[0], size[1], WIDTH, HEIGHT))
        if end_by == "q":
            glyphs = console_glyphs(TITLE)
            last = [None]

            def shown():
                last[0] = screenshot(env, wid)
                return last[0] is not None and picture_shown(last[0], glyphs)
            try:
                wait_for("the bitmap and the title on the screen", shown, 20)
            except Failure:
                if last[0]:
                    probes = [pixel(last[0], x, 700) for x in (100, 500, 900)]
                    raise Failure("screen does not show the picture: bands read %s" % probes)
                raise
            if tool(["xdotool", "windowfocus", wid, "key", "--delay", "0", "q"], env).returncode != 0:
                raise Failure("xdotool could not type q")
        else:
            close_window(env, wid)
        try:
            status = program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("moravine did not end after " + end_by)
        if status != 0:
            raise Failure("moravine ended with status %d after %s: %s"
                          % (status, end_by, program.stderr.read().decode(errors="replace")))
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def main():
    binary = os.path.join(os.path.abspath(sys.argv[1]), "moravine")
    work = tempfile.mkdtemp(prefix="moravine-e2e-")
    xvfb = None
    try:
        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        write_bitmap(os.path.join(work, "x.bmp"))
        run_once(binary, work, env, "q")
        run_once(binary, work, env, "closing the window")
        print("PASS window opens at 1024 x 768, shows the picture, ends on q and on close")
        return 0
    except Failure as f:
        print("FAIL", f)
        return 1
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
