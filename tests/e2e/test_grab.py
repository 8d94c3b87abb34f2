#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Waterfall images on a timer: the windowed station's images open in
ImageMagick, carry their caption (frequency labels at the grid's tick rows, a
caption strip of text and the level key) and hold the window's own pixels; a
headless station grabs without any display and keeps only the newest files.

Usage: test_grab.py BUILD_DIR."""

import glob
import os
import subprocess

import harness as h
import network as net
from harness import check

# Where the waterfall part sits in an image: the label margin left, a frame above.
LEFT, TOP = 72, 8
WATERFALL_H = h.SCREEN_H - h.HEADER


def read_png(path):
    """The image through ImageMagick, as an Image."""
    r = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise h.Failure("ImageMagick cannot read %s: %s" % (path, r.stderr.decode(errors="replace")))
    return h.parse_ppm(r.stdout)


def newest(run, pattern):
    files = sorted(glob.glob(os.path.join(run, pattern)), key=os.path.getmtime)
    return files[-1] if files else None


def waterfall_of(img):
    return img.region(LEFT, TOP, LEFT + h.SCREEN_W, TOP + WATERFALL_H)


def windowed(build, cleanup):
    xvfb = h.Xvfb(cleanup)
    run = h.run_dir(cleanup)
    m = h.Moravine(build, xvfb, run, cleanup)
    # An image for every column: the newest one is what the screen shows.
    m.start(["SERVER=1", "SR=5513", "--station", "shed", "--grab", "grab-%H%M%S.png", "--grab-every", "0.01",
             "--grab-keep", "3"])
    rec = h.Recorder(build, run, m.env, cleanup)
    rec.run_fast(8)

    def same_as_screen():
        path = newest(run, "grab-*.png")
        if not path:
            return None
        try:
            img = read_png(path)
        except h.Failure:
            return None  # replaced while being read
        screen = m.screenshot()
        return (img, screen) if waterfall_of(img) == screen.region(0, h.HEADER, h.SCREEN_W, h.SCREEN_H) else None
    img, screen = h.wait_for(same_as_screen, 60, "an image whose waterfall part is the window's pixels")
    check(img.width > h.SCREEN_W and img.height > WATERFALL_H, "the caption lies outside the waterfall")

    # The labels' ticks left of the picture stand at rows where the screen has a grid tick.
    label_rows = [y for y in range(TOP, TOP + WATERFALL_H) if img.pixel(LEFT - 3, y) == (230, 230, 230)]
    check(len(label_rows) >= 20, "frequency labels beside the picture (%d)" % len(label_rows))
    for y in label_rows:
        sy = y - TOP + h.HEADER
        check(screen.pixel(0, sy) == h.WHITE, "the label at screen row %d is on a grid tick" % sy)
    # Text left of the ticks: the frequencies themselves.
    text = sum(1 for y in range(TOP, TOP + WATERFALL_H) for x in range(0, LEFT - 10) if max(img.pixel(x, y)) > 128)
    check(text > 300, "label text beside the ticks (%d bright pixels)" % text)
    # Below the picture: station, date, span, the level key and the compass key.
    below = img.region(0, TOP + WATERFALL_H, img.width, img.height)
    bright = sum(1 for i in range(0, len(below), 3) if max(below[i:i + 3]) > 128)
    check(bright > 800, "the caption strip holds text and keys (%d bright pixels)" % bright)
    colours = set(below[i:i + 3] for i in range(0, len(below), 3))
    for name, c in (("E", b"\xff\x00\x00"), ("W", b"\x00\xff\xff")):
        check(c in colours, "the compass key shows %s in its colour" % name)
    check(len(glob.glob(os.path.join(run, "grab-*.png"))) <= 3, "--grab-keep 3 keeps three images at most")
    m.key("q")
    check(m.wait_exit() == 0, "q ends the run")
    check(not glob.glob(os.path.join(run, "*.part")), "no temporary file is left")


def headless(build, cleanup):
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    exe = os.path.join(build, "moravine")
    proc = subprocess.Popen([exe, "--headless", "SERVER=1", "SR=5513", "--grab", "sub/g-%Y%m%d-%H%M%S.png",
                             "--grab-every", "1", "--grab-keep", "2"],
                            cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    cleanup.append(lambda: h.stop_process(proc))
    os.mkdir(os.path.join(run, "sub"))
    rec = h.Recorder(build, run, env, cleanup)
    # Real time: the images are a second of the columns' time apart.
    rec.start(["/sim", "/len:6", "/sr%d" % h.SR, "/dt1"])
    h.wait_for(lambda: len(glob.glob(os.path.join(run, "sub", "g-*.png"))) >= 2, 60, "two headless images")
    part = waterfall_of(read_png(newest(run, "sub/g-*.png")))
    lit = sum(1 for i in range(0, len(part), 3) if max(part[i:i + 3]) > 0)
    check(lit > 1000, "the headless station painted its waterfall into the image (%d lit pixels)" % lit)
    h.wait_for(lambda: rec.proc.poll() is not None, 60, "the recorder to end")
    h.wait_for(lambda: not os.path.exists(os.path.join(run, "audio.dat")), 30, "the last capture file to be read")
    check(len(glob.glob(os.path.join(run, "sub", "g-*.png"))) == 2, "--grab-keep 2 keeps two images")
    h.stop_process(proc)
    check(proc.returncode == 0, "SIGTERM ends the headless station with status 0")


def published(build, cleanup):
    """With --mqtt the newest image is kept retained on the station's grab topic:
    a subscriber that comes after the station has ended still gets it."""
    top = os.path.dirname(h.run_dir(cleanup))
    broker = net.Broker(top, cleanup)
    broker.start()
    scene = os.path.join(top, "scene.json")
    net.write_scene(scene, {"base_hz": 135500, "noise_db": -95, "transmitters": [{"name": "one", "freq_hz": 137115.137, "level_db": -40, "bearing_deg": 90}]})
    st = net.Station(build, top, "shed", 50.0, 8.0, scene, broker, cleanup,
                     extra=["--grab", "g-%H%M%S.png", "--grab-every", "1"])
    st.start()
    h.wait_for(lambda: glob.glob(os.path.join(st.dir, "g-*.png")), 60, "an image of the networked station")
    st.stop()
    r = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", "moravine/shed/grab",
                        "-C", "1", "-W", "20"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    check(r.returncode == 0, "the retained image is there for a late subscriber (%s)" % r.stderr.decode()[-200:])
    # mosquitto_sub ends the message with a newline of its own.
    png = r.stdout[:-1] if r.stdout.endswith(b"\n") else r.stdout
    check(png.startswith(b"\x89PNG\r\n"), "the grab topic carries a PNG image")
    path = os.path.join(top, "from-broker.png")
    with open(path, "wb") as f:
        f.write(png)
    img = read_png(path)
    check(img.width > h.SCREEN_W, "the published image is the whole grab with its caption")


def test(build, cleanup):
    windowed(build, cleanup)
    headless(build, cleanup)
    published(build, cleanup)


if __name__ == "__main__":
    h.main(test)
