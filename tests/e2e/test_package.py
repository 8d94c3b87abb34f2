# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package on this machine: built with CPack from the build, free of
lintian errors, installed with dpkg -i, its moravine answering --version with
the package's version, a headless station run from /etc/moravine/test.conf
under the installed paths as the package's user, its units verified, and
removed with dpkg -r leaving only what Debian keeps (the system user).
Needs root; CI runs it on a throwaway machine."""

import fcntl
import glob
import os
import shutil
import subprocess
import tempfile

import harness as h
from harness import check

TEST_CONF = "/etc/moravine/test.conf"
# Machines shared by several builds: one package test at a time.
LOCK = "/run/lock/moravine-package-test.lock"


def run(args, timeout=300, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kw)


def text(p):
    return (p.stdout + p.stderr).decode(errors="replace").strip()


def build_package(build, out):
    p = run(["cpack", "-G", "DEB", "-B", out], cwd=build, timeout=900)
    check(p.returncode == 0, "cpack -G DEB: %s" % text(p)[-400:])
    debs = glob.glob(os.path.join(out, "moravine_*.deb"))
    check(len(debs) == 1, "one package built: %r" % debs)
    return debs[0]


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.decode().strip()


def installed_files():
    p = run(["dpkg-query", "-L", "moravine"])
    return [f for f in p.stdout.decode().splitlines() if f.startswith("/")]


def station_from_conf(cleanup):
    """A headless station of the installed programs: the configuration names
    the recorder's simulated station, which ends after 8 s of audio."""
    home = tempfile.mkdtemp(prefix="moravine-package-")
    cleanup.append(lambda: shutil.rmtree(home, ignore_errors=True))
    run_dir = os.path.join(home, "run")
    os.mkdir(run_dir)
    shutil.chown(run_dir, "moravine", "moravine")
    os.chmod(home, 0o755)
    with open(TEST_CONF, "w") as f:
        f.write("# the package test's station\n"
                "SERVER=2\nSR=5513\n"
                "--station pkgtest\n"
                "--log bearings.csv\n"
                "--recorder-arg /sim\n--recorder-arg /fast\n--recorder-arg /len:8\n")
    cleanup.append(lambda: os.path.exists(TEST_CONF) and os.remove(TEST_CONF))
    p = run(["runuser", "-u", "moravine", "--", "/usr/bin/moravine", "--headless", "--config", TEST_CONF],
            cwd=run_dir, env=h.env_without_display(), timeout=120)
    check(p.returncode == 0, "the installed moravine runs the station of %s as user moravine: %s" % (
        TEST_CONF, text(p)[-400:]))
    with open(os.path.join(run_dir, "bearings.csv")) as f:
        lines = f.read().splitlines()
    carrier = [ln for ln in lines[1:] if ln.split(",")[1] == "pkgtest" and abs(float(ln.split(",")[2]) - h.bin_freq(320)) < 1]
    check(len(carrier) > 50, "its bearing log holds carrier 4 in %d columns" % len(carrier))
    os.remove(TEST_CONF)


def verify_units():
    if shutil.which("systemd-analyze") is None:
        print("  skipped: systemd-analyze verify (systemd is not installed)")
        return
    man = [] if shutil.which("man") else ["--man=no"]
    p = run(["systemd-analyze", "verify"] + man + ["moravine@test.service", "moravine-fix.service"])
    check(p.returncode == 0 and not text(p), "systemd-analyze verify passes on the installed units: %r" % text(p))


def test(build, cleanup):
    if os.geteuid() != 0:
        h.skip("the package test installs with dpkg -i and needs root (CI runs it as root)")
    for tool in ("cpack", "dpkg-deb", "lintian", "runuser"):
        if shutil.which(tool) is None:
            raise h.Failure("%s is not installed (make deps installs it)" % tool)
    os.makedirs(os.path.dirname(LOCK), exist_ok=True)
    lock = open(LOCK, "w")
    cleanup.append(lock.close)
    fcntl.flock(lock, fcntl.LOCK_EX)
    if run(["dpkg-query", "-W", "-f=${Status}", "moravine"]).stdout.decode().startswith("install ok"):
        h.skip("a moravine package is installed on this machine; the test would replace it")

    out = tempfile.mkdtemp(prefix="moravine-deb-")
    cleanup.append(lambda: shutil.rmtree(out, ignore_errors=True))
    deb = build_package(build, out)
    version = field(deb, "Version")
    depends = field(deb, "Depends")
    check(all(lib in depends for lib in ("libsdl2", "libmosquitto", "libsndfile", "libcairo", "console-setup-linux")),
          "the package depends on the Debian packages of what it links: %s" % depends)

    p = run(["lintian", "--no-tag-display-limit", deb], timeout=600)
    errors = [ln for ln in p.stdout.decode(errors="replace").splitlines() if ln.startswith("E:")]
    check(not errors, "lintian reports no error: %r" % errors)

    existed = {path for path in ("/etc/moravine", "/var/lib/moravine") if os.path.exists(path)}
    cleanup.append(lambda: run(["dpkg", "--purge", "moravine"]))
    p = run(["dpkg", "-i", deb])
    check(p.returncode == 0, "dpkg -i: %s" % text(p)[-400:])
    files = installed_files()
    check("/usr/bin/moravine" in files and "/usr/lib/systemd/system/moravine@.service" in files,
          "the package installs /usr/bin/moravine and its units (%d paths)" % len(files))
    for prog in ("moravine", "wavepump", "moravine-fix", "moravine-calibrate"):
        check("/usr/bin/%s" % prog in files and "/usr/share/man/man1/%s.1.gz" % prog in files,
              "the package installs %s and its manual page" % prog)
        first = run(["/usr/bin/" + prog, "--version"]).stdout.decode().splitlines()
        check(first and first[0] == "%s %s" % (prog, version), "the installed %s --version: %r" % (prog, first[:1]))
    for module in ("moravine-web.so", "moravine-grab.so", "moravine-mqtt.so"):
        check("/usr/lib/moravine/" + module in files, "the package installs the module %s in /usr/lib/moravine" % module)
    first = run(["/usr/bin/moravine", "--version"]).stdout.decode().splitlines()[0]
    check(first == "moravine " + version, "the installed moravine --version: %r (package %s)" % (first, version))
    check(run(["getent", "passwd", "moravine"]).returncode == 0, "the package made the system user moravine")
    verify_units()
    os.makedirs("/etc/moravine", exist_ok=True)
    if "/etc/moravine" not in existed:
        cleanup.append(lambda: os.path.isdir("/etc/moravine") and not os.listdir("/etc/moravine")
                       and os.rmdir("/etc/moravine"))
    station_from_conf(cleanup)

    p = run(["dpkg", "-r", "moravine"])
    check(p.returncode == 0, "dpkg -r: %s" % text(p)[-400:])
    left = [f for f in files if os.path.isfile(f) or os.path.islink(f)]
    check(not left, "dpkg -r leaves none of the package's files: %r" % left[:10])
    check(not any(os.path.isdir(f) for f in files if f.startswith(("/usr/share/doc/moravine", "/usr/lib/systemd")) and
                  "moravine" in f), "nor the package's own directories")
    state = run(["dpkg-query", "-W", "-f=${Status}", "moravine"]).stdout.decode()
    check(state in ("", "deinstall ok config-files", "unknown ok not-installed"), "the package is removed: %r" % state)


if __name__ == "__main__":
    h.main(test)
