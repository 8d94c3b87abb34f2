#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web server, the waterfall images' PNG writer and the broker client are
modules that a run loads only when it asks for them: a headless station at the
defaults maps none of them (nor cairo, cpp-httplib, libmosquitto, OpenSSL and
what they pull in), one with --grab maps the PNG writer only, and a program
whose modules are missing refuses the option with one line naming the option
and where it looked.

Usage: test_modules.py BUILD_DIR."""

import glob
import os
import shutil
import subprocess

import harness as h
from harness import check

# Libraries that only the modules bring into a station.
MODULE_ONLY = ("moravine-web.so", "moravine-grab.so", "moravine-mqtt.so", "libcairo", "libcpp-httplib", "libbrotli",
               "libfreetype", "libfontconfig", "libpixman", "libmosquitto", "libssl", "libcrypto")
MODULES = ("moravine-web.so", "moravine-grab.so", "moravine-mqtt.so")


def mapped(pid):
    """The file names mapped into process pid."""
    with open("/proc/%d/maps" % pid) as f:
        return {os.path.basename(ln.split()[5]) for ln in f if len(ln.split()) >= 6}


def station(build, run, extra, cleanup):
    env = h.env_without_display()
    proc = subprocess.Popen([os.path.join(build, "moravine"), "--headless", "SERVER=1", "SR=%d" % h.SR,
                             "--log", "log.csv"] + extra, cwd=run, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    cleanup.append(lambda: h.stop_process(proc))
    rec = h.Recorder(build, run, env, cleanup)
    rec.run_fast(3)
    # Columns logged: the station is past its start and in its loop.
    h.wait_for(lambda: os.path.exists(os.path.join(run, "log.csv")) and
               len(open(os.path.join(run, "log.csv")).read().splitlines()) > 1, 60, "the first logged lines")
    return proc


def maps_only_what_it_uses(build, cleanup):
    proc = station(build, h.run_dir(cleanup), [], cleanup)
    libs = mapped(proc.pid)
    check(not [l for l in libs if l.startswith(MODULE_ONLY)],
          "a headless station at the defaults maps none of %r" % sorted(l for l in libs if l.startswith(MODULE_ONLY)))
    h.stop_process(proc)
    check(proc.returncode == 0, "the station ends with status 0")

    run = h.run_dir(cleanup)
    proc = station(build, run, ["--grab", "g-%H%M%S.png", "--grab-every", "1"], cleanup)
    h.wait_for(lambda: glob.glob(os.path.join(run, "g-*.png")), 60, "an image")
    libs = mapped(proc.pid)
    check("moravine-grab.so" in libs and any(l.startswith("libcairo") for l in libs),
          "with --grab the station maps the PNG writer and cairo")
    check("moravine-web.so" not in libs and not any(l.startswith("libcpp-httplib") for l in libs),
          "but not the web server")
    h.stop_process(proc)
    check(proc.returncode == 0, "the station ends with status 0")


def refused(exe, args, named, module, places):
    """The start refused: status 2 and one line naming the option (as `named`) and the places looked at."""
    p = subprocess.run([exe, "--headless", "SERVER=1"] + args, env=h.env_without_display(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    err = p.stderr.decode(errors="replace").strip().splitlines()
    want = "moravine: %s: the module %s is missing (looked for %s)" % (
        named, module, " or ".join(os.path.join(d, module) for d in places))
    check(p.returncode == 2 and err == [want], "%s without its module: status %d, %r" % (named, p.returncode, err))


def missing_and_installed_layout(build, cleanup):
    top = os.path.realpath(h.run_dir(cleanup))
    bin_dir = os.path.join(top, "bin")
    os.mkdir(bin_dir)
    exe = os.path.join(bin_dir, "moravine")
    shutil.copy(os.path.join(build, "moravine"), exe)
    places = [bin_dir, os.path.join(top, "lib", "moravine")]
    refused(exe, ["--grab", "g.png"], "--grab", "moravine-grab.so", places)
    refused(exe, ["--http", "127.0.0.1:0"], "--http 127.0.0.1:0", "moravine-web.so", places)
    refused(exe, ["--mqtt", "127.0.0.1:1", "--lat", "50", "--lon", "8"], "--mqtt 127.0.0.1:1", "moravine-mqtt.so", places)

    # As installed: the modules in ../lib/moravine of the program's folder.
    os.makedirs(places[1])
    for m in MODULES:
        shutil.copy(os.path.join(build, m), places[1])
    proc = subprocess.Popen([exe, "--headless", "SERVER=1", "--http", "127.0.0.1:0"], cwd=top,
                            env=h.env_without_display(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    cleanup.append(lambda: h.stop_process(proc))
    line = proc.stderr.readline().decode(errors="replace")
    check("the live waterfall is at http://127.0.0.1:" in line, "the program finds its modules in ../lib/moravine: %r" % line)
    h.stop_process(proc)
    check(proc.returncode == 0, "the station ends with status 0")


def test(build, cleanup):
    maps_only_what_it_uses(build, cleanup)
    missing_and_installed_layout(build, cleanup)


if __name__ == "__main__":
    h.main(test)
