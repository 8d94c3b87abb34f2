# SPDX-License-Identifier: GPL-3.0-or-later
"""Stations and moravine-fix log in to a mosquitto that admits no anonymous
client: the right password gets the bearings through, a missing or wrong one is
refused (told once, the station runs on and retries); with TLS, a station that
trusts the broker's CA connects and one that trusts another CA does not."""

import json
import os
import shutil
import signal
import subprocess
import tempfile

import harness as h
from harness import check
import network as net

USER, PASSWORD = "hill", "s3cret pass"
SCENE = {"base_hz": h.BASE, "noise_db": -95,
         "transmitters": [{"freq_hz": round(h.BASE + 300 * h.SR / h.N, 3), "level_db": -30, "bearing_deg": 45}]}


# Every login of the test; the fix tool is "fixer", each station its own user.
USERS = ("fixer", USER, "wrong", "north", "trusted", "stranger", "plain")


class LoginBroker(net.Broker):
    """The network test's broker, with the users and topic ACL of docs/network.md
    and optionally a TLS listener."""

    def __init__(self, top, cleanup, tls=None):
        super().__init__(top, cleanup, users={u: PASSWORD for u in USERS})
        if tls:
            with open(self.conf, "a") as f:
                f.write("certfile %s\nkeyfile %s\n" % tls)


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def make_ca(d, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
            "-keyout", name + ".key", "-out", name + ".pem", cwd=d)
    return os.path.join(d, name + ".pem")


def make_server_cert(d):
    with open(os.path.join(d, "san.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
            "-out", "server.csr", cwd=d)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.cnf", "-out", "server.pem", cwd=d)
    return os.path.join(d, "server.pem"), os.path.join(d, "server.key")


def password_file(top):
    path = os.path.join(top, "password")
    with open(path, "w") as f:
        f.write(PASSWORD + "\n")
    os.chmod(path, 0o600)
    return path


def station(build, top, name, scene, broker, cleanup, extra):
    s = net.Station(build, top, name, 50.0, 8.0, scene, broker, cleanup, extra)
    s.start()
    return s


def wait_refused(s, what):
    h.wait_for(lambda: s.says("refused the connection") or not s.running(), 20, what + " to be refused")
    check(s.running() and s.says("refused the connection: not authorised"),
          what + ": refused, said so and still running: " + s.err.text().strip()[-200:])


def stop_all(stations):
    """SIGTERM to all at once: each waits up to 10 s for a broker that never took its bearings."""
    for s in stations:
        if s.running():
            s.proc.send_signal(signal.SIGTERM)
    for s in stations:
        s.stop()


def check_refused_file(build, top):
    """A password file that cannot be used ends either program at once: status 2, one line naming it."""
    empty = os.path.join(top, "empty-password")
    open(empty, "w").close()
    os.chmod(empty, 0o600)
    for exe, extra in (("moravine", ["--headless", "--lat", "50", "--lon", "8"]), ("moravine-fix", ["--out", "f.csv"])):
        r = subprocess.run([os.path.join(build, exe), "--mqtt", "127.0.0.1:1", "--mqtt-user", USER,
                            "--mqtt-password-file", empty] + extra, cwd=top, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        err = r.stderr.decode(errors="replace").strip().splitlines()
        check(r.returncode == 2 and len(err) == 1 and empty in err[0] and "empty" in err[0],
              "%s refuses an empty password file (%d): %s" % (exe, r.returncode, err))


def check_station_is_its_user(build, top, broker, pw):
    """Logged in, a station named other than its user is refused before the run."""
    r = subprocess.run([os.path.join(build, "moravine"), "--headless", "--lat", "50", "--lon", "8", "--mqtt",
                        broker.address, "--mqtt-user", "north", "--mqtt-password-file", pw, "--station", "west"],
                       cwd=top, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    err = r.stderr.decode(errors="replace").strip().splitlines()
    check(r.returncode == 2 and len(err) == 1 and "--station \"west\" differs from the broker user \"north\"" in err[0],
          "a station named west logging in as north is refused (%d): %s" % (r.returncode, err))


def forged(station, time_utc, bearing):
    return json.dumps({"time_utc": time_utc, "station": station, "freq_hz": 137000.0, "level_db": -30.0,
                       "bearing_deg": bearing, "clarity": 0.9, "snr_db": 40.0})


def check_forgery_stopped(broker, fix):
    """User north may write only under moravine/north/: its bearing and retained
    place under west's name never reach the fix tool; its own bearing does."""
    login = ("north", PASSWORD)
    broker.publish("moravine/west/info", json.dumps({"station": "west", "lat": 47.0, "lon": 6.0, "bin_width_hz": 5.38}),
                   login=login, retain=True)
    broker.publish("moravine/west/bearing", forged("west", "2026-12-23T23:30:00.000Z", 10.0), login=login)
    broker.publish("moravine/north/bearing", forged("north", "2026-12-23T23:30:00.000Z", 20.0), login=login)
    h.wait_for(lambda: any(",north," in l for l in fix.record_lines()), 20, "north's own bearing in the record")
    check(not any(",west," in l for l in fix.record_lines()) and "station west" not in fix.err.text(),
          "nothing north sent under west's name arrived: %r" % [l for l in fix.record_lines() if ",west," in l])


def check_login(build, top, cleanup, scene):
    broker = LoginBroker(top, cleanup)
    broker.start()
    check_refused_file(build, top)
    pw = password_file(top)
    fix = net.FixTool(build, top, broker, cleanup, ["--mqtt-user", "fixer", "--mqtt-password-file", pw])
    fix.start()
    h.wait_for(lambda: "connected to the broker" in fix.err.text(), 20, "moravine-fix to log in")
    check_station_is_its_user(build, top, broker, pw)

    os.environ["MORAVINE_MQTT_PASSWORD"] = PASSWORD
    try:
        good = station(build, top, USER, scene, broker, cleanup, ["--mqtt-user", USER])
    finally:
        del os.environ["MORAVINE_MQTT_PASSWORD"]
    anon = station(build, top, "anon", scene, broker, cleanup, [])
    wrong_pw = os.path.join(top, "wrong-password")
    with open(wrong_pw, "w") as f:
        f.write("not it\n")
    os.chmod(wrong_pw, 0o600)
    wrong = station(build, top, "wrong", scene, broker, cleanup, ["--mqtt-user", "wrong", "--mqtt-password-file", wrong_pw])

    good_line = "," + USER + ","
    h.wait_for(lambda: any(good_line in l for l in fix.record_lines()), 30, "the good station's bearings in the record")
    check_forgery_stopped(broker, fix)
    wait_refused(anon, "an anonymous station")
    wait_refused(wrong, "a station with the wrong password")
    # It keeps trying (every 1 to 4 s) but says it once.
    h.wait_for(lambda: open(os.path.join(broker.dir, "mosquitto.log")).read().count("not authorised") >= 6 or not wrong.running(),
               30, "the refused station to try again")
    check(wrong.running() and wrong.err.text().count("refused the connection") == 1,
          "the refused station retries and tells the refusal once: " + wrong.err.text().strip()[-300:])
    names = {l.split(",")[1] for l in fix.record_lines()}
    check(names == {USER, "north"}, "only the logged-in stations' bearings arrive: %s" % sorted(names))
    stop_all((good, anon, wrong))
    check(fix.stop() == 0, "moravine-fix ends cleanly")
    broker.stop()


def check_tls(build, top, cleanup, scene):
    if not shutil.which("openssl"):
        raise h.Failure("openssl is not installed (make deps installs it)")
    certs = os.path.join(top, "certs")
    os.makedirs(certs)
    ca = make_ca(certs, "ca")
    other_ca = make_ca(certs, "other")
    broker = LoginBroker(top, cleanup, tls=make_server_cert(certs))
    broker.start()
    pw = password_file(top)
    login = lambda name: ["--mqtt-user", name, "--mqtt-password-file", pw]  # noqa: E731
    fix = net.FixTool(build, top, broker, cleanup, ["--mqtt-user", "fixer", "--mqtt-password-file", pw, "--mqtt-cafile", ca])
    fix.start()
    trusted = station(build, top, "trusted", scene, broker, cleanup, login("trusted") + ["--mqtt-cafile", ca])
    stranger = station(build, top, "stranger", scene, broker, cleanup, login("stranger") + ["--mqtt-cafile", other_ca])
    plain = station(build, top, "plain", scene, broker, cleanup, login("plain"))
    h.wait_for(lambda: any(",trusted," in l for l in fix.record_lines()), 30,
               "the bearings of the station that trusts the CA to reach moravine-fix over TLS")
    h.wait_for(lambda: "OpenSSL Error" in open(os.path.join(broker.dir, "mosquitto.log")).read(), 20,
               "the broker to see the failed handshakes")
    h.wait_for(lambda: stranger.says("TLS") and plain.says("broker"), 20, "the refused stations to say so")
    # It tries again (libmosquitto alone would give up after the first failed handshake), and says it once:
    # by the third handshake the broker sees, the station has dealt with the second.
    h.wait_for(lambda: open(os.path.join(broker.dir, "mosquitto.log")).read().count("unknown ca") >= 3
               or not stranger.running(), 40, "the station with the other CA to try again")
    check(stranger.running() and not stranger.says("connected to the broker")
          and stranger.err.text().count("certificate verify failed") == 1,
          "a station that trusts another CA is refused, says so once and runs on: " + stranger.err.text().strip()[-200:])
    check(plain.running() and not plain.says("connected to the broker"),
          "a plain client at a TLS listener does not connect: " + plain.err.text().strip()[-200:])
    stop_all((trusted, stranger, plain))
    check(fix.stop() == 0, "moravine-fix ends cleanly")
    broker.stop()


def test(build, cleanup):
    top = tempfile.mkdtemp(prefix="moravine-login-")
    if not os.environ.get("MORAVINE_E2E_KEEP"):
        cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    scene = os.path.join(top, "scene.json")
    net.write_scene(scene, SCENE)
    check_login(build, os.path.join(top, "login"), cleanup, scene)
    check_tls(build, os.path.join(top, "tls"), cleanup, scene)


if __name__ == "__main__":
    h.main(test)
