# SPDX-License-Identifier: GPL-3.0-or-later
"""A simulated network on this machine: a private mosquitto on a free loopback
port, stations (a headless moravine fed by its own wavepump /sim in its own
directory) and moravine-fix. Used by the network test and by make network-demo.

Every wait polls for a condition with a deadline."""

import json
import math
import os
import pwd
import shutil
import socket
import subprocess
import time

from geographiclib.geodesic import Geodesic

import harness as h

WGS84 = Geodesic.WGS84


def distance_km(a, b):
    """The geodesic distance on WGS84 (GeographicLib's own, the truth of these tests)."""
    return WGS84.Inverse(a[0], a[1], b[0], b[1])["s12"] / 1000


def bearing_deg(a, b):
    """The initial geodesic azimuth from a to b on WGS84 [deg, 0..360)."""
    return WGS84.Inverse(a[0], a[1], b[0], b[1])["azi1"] % 360


def find_mosquitto():
    for p in (shutil.which("mosquitto"), "/usr/sbin/mosquitto"):
        if p and os.access(p, os.X_OK):
            return p
    return None


def free_port():
    """A port nobody listens on now (the broker takes it a moment later)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0



def data_lines(path):
    """The lines of a bearing-log CSV below its header; none while it does not exist."""
    try:
        with open(path) as f:
            return [l.rstrip("\n") for l in f if l.strip() and not l.startswith("time_utc,")]
    except FileNotFoundError:
        return []

# The topic ACL of docs/network.md: the fix tool's user reads every station,
# each station's user writes only under its own name.
ACL = ("user fixer\ntopic read moravine/#\ntopic write moravine/+/quality\ntopic readwrite moravine-fix/#\n"
       "pattern write moravine/%u/#\n")


class Broker:
    """mosquitto on 127.0.0.1 only, with its sessions kept in its own directory
    across a restart (persistence) and no limit on what it queues for the fix
    tool while that is away. With users (name -> password), only they may log
    in, under the topic ACL."""

    def __init__(self, top, cleanup, port=None, users=None, extra=()):
        self.exe = find_mosquitto()
        if self.exe is None:
            raise h.Failure("mosquitto is not installed (make deps installs it)")
        self.port = port or free_port()
        self.dir = os.path.join(top, "broker" + ("-%d" % self.port if port is None and extra else ""))
        os.makedirs(self.dir, exist_ok=True)
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\n" % self.port)
            f.write("allow_anonymous true\n")
            f.write("persistence true\n")
            f.write("persistence_location %s/\n" % self.dir)
            f.write("max_queued_messages 0\n")
            f.write("log_dest file %s/mosquitto.log\n" % self.dir)
            for line in extra:  # later lines win
                f.write(line + "\n")
            # Started as root, mosquitto would become user "mosquitto" and could
            # not write its sessions into our directory.
            f.write("user %s\n" % pwd.getpwuid(os.getuid()).pw_name)
        self.proc = None
        cleanup.append(self.stop)
        if users:
            self.add_users(users)

    def add_users(self, users):
        passwd = os.path.join(self.dir, "passwd")
        for i, (user, password) in enumerate(sorted(users.items())):
            subprocess.run(["mosquitto_passwd"] + (["-c"] if i == 0 else []) + ["-b", passwd, user, password],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        acl = os.path.join(self.dir, "acl")
        with open(acl, "w") as f:
            f.write(ACL)
        with open(self.conf) as f:
            conf = f.read().replace("allow_anonymous true",
                                    "allow_anonymous false\npassword_file %s\nacl_file %s" % (passwd, acl))
        with open(self.conf, "w") as f:
            f.write(conf)

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def start(self):
        self.proc = subprocess.Popen([self.exe, "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)

        def up():
            if self.proc.poll() is not None:
                raise h.Failure("mosquitto ended at start: %s" % self.proc.stderr.read().decode(errors="replace"))
            return port_open(self.port)
        h.wait_for(up, 20, "mosquitto to listen on port %d" % self.port)

    def stop(self):
        """SIGTERM: mosquitto writes its sessions to the persistence file and ends."""
        h.stop_process(self.proc)

    def publish(self, topic, payload, login=None, retain=False):
        """login: (user, password)."""
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-q", "1", "-t", topic,
                        "-m", payload] + (["-u", login[0], "-P", login[1]] if login else []) + (["-r"] if retain else []),
                       check=True, timeout=20)


class Output:
    """What a process wrote to its stderr file so far."""

    def __init__(self, path):
        self.path = path

    def text(self):
        try:
            with open(self.path, "rb") as f:
                return f.read().decode(errors="replace")
        except FileNotFoundError:
            return ""


class Station:
    """wavepump /sim of the scene at this station's place, and a headless
    moravine reading it, logging and publishing."""

    def __init__(self, build, top, name, lat, lon, scene, broker, cleanup, extra=()):
        self.build, self.name, self.lat, self.lon = build, name, lat, lon
        self.dir = os.path.join(top, name)
        os.makedirs(self.dir)
        self.scene, self.broker, self.extra = scene, broker, list(extra)
        self.log = os.path.join(self.dir, "bearings.csv")
        self.err = Output(os.path.join(self.dir, "moravine.err"))
        self.pump = self.proc = None
        cleanup.append(self.stop)

    def start(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        with open(os.path.join(self.dir, "wavepump.out"), "wb") as out:
            self.pump = subprocess.Popen(
                [os.path.join(self.build, "wavepump"), "/sim", "/scene:" + self.scene, "/lat:%.5f" % self.lat,
                 "/lon:%.5f" % self.lon, "/sr%d" % h.SR, "/dt1"], cwd=self.dir, env=env, stdout=out,
                stderr=subprocess.STDOUT)
        with open(self.err.path, "wb") as err:
            self.proc = subprocess.Popen(
                [os.path.join(self.build, "moravine"), "--headless", "--log", self.log, "--station", self.name,
                 "--lat", "%.5f" % self.lat, "--lon", "%.5f" % self.lon, "--mqtt", self.broker.address,
                 "SERVER=1", "SR=%d" % h.SR] + self.extra, cwd=self.dir, env=env,
                stdout=subprocess.DEVNULL, stderr=err)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def log_lines(self):
        return data_lines(self.log)

    def says(self, text, times=1):
        return self.err.text().count(text) >= times

    def stop(self):
        """SIGTERM to moravine (it sends what it queued, then ends), then the recorder."""
        h.stop_process(self.proc, grace=30)
        h.stop_process(self.pump)


class FixTool:
    def __init__(self, build, top, broker, cleanup, extra=()):
        self.dir = os.path.join(top, "fix")
        os.makedirs(self.dir, exist_ok=True)
        self.exe = os.path.join(build, "moravine-fix")
        self.broker = broker
        self.out = os.path.join(self.dir, "fixes.csv")
        self.record = os.path.join(self.dir, "record.csv")
        self.png = os.path.join(self.dir, "map.png")
        self.geojson = os.path.join(self.dir, "map.geojson")
        self.err = Output(os.path.join(self.dir, "fix.err"))
        self.extra = list(extra)
        self.proc = None
        cleanup.append(self.stop)

    def start(self):
        with open(self.err.path, "wb") as err:
            self.proc = subprocess.Popen(
                [self.exe, "--mqtt", self.broker.address, "--id", "moravine-fix-e2e", "--out", self.out,
                 "--record", self.record, "--png", self.png, "--geojson", self.geojson, "--verbose"] + self.extra,
                cwd=self.dir, stdout=subprocess.DEVNULL, stderr=err)

    def fixes(self):
        """[(time, freq, lat, lon, major, minor, azimuth, [stations], verdict)]"""
        rows = []
        try:
            with open(self.out) as f:
                for line in f:
                    p = line.rstrip("\n").split(",")
                    if p[0] == "time_utc" or len(p) != 13:
                        continue
                    rows.append((p[0], float(p[1]), float(p[2]), float(p[3]), float(p[4]), float(p[5]),
                                 float(p[6]), p[7].split(";"), p[12]))
        except FileNotFoundError:
            pass
        return rows

    def record_lines(self):
        return data_lines(self.record)

    def stop(self):
        """SIGTERM: the open windows are fixed, the files closed."""
        h.stop_process(self.proc, grace=30)
        return self.proc.returncode if self.proc else None


# The 99.9 % ellipse over the 95 % one: sqrt of chi-square's points of two degrees of freedom.
SCALE_999 = math.sqrt(-2 * math.log(0.001)) / math.sqrt(-2 * math.log(0.05))


def inside_ellipse(fix, truth, scale=1.0):
    """Whether truth (lat, lon) lies in the fix's 95 % ellipse (local tangent plane), its axes times scale."""
    _, _, lat, lon, major, minor, az = fix[:7]
    d = distance_km((lat, lon), truth)
    b = math.radians(bearing_deg((lat, lon), truth))
    east, north = d * math.sin(b), d * math.cos(b)
    a = math.radians(az)
    along = east * math.sin(a) + north * math.cos(a)
    across = east * math.cos(a) - north * math.sin(a)
    return (along / (scale * major)) ** 2 + (across / (scale * minor)) ** 2 <= 1


def write_station_list(path, stations, comment=""):
    """The station list of offline work: [(name, lat, lon)], 5.383 Hz per bin."""
    with open(path, "w") as f:
        f.write(comment + "station,lat,lon,bin_width_hz\n")
        for n, la, lo in stations:
            f.write("%s,%.5f,%.5f,5.383\n" % (n, la, lo))


def write_scene(path, scene):
    with open(path, "w") as f:
        json.dump(scene, f, indent=1)
