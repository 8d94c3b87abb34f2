# SPDX-License-Identifier: GPL-3.0-or-later
"""make install's layout: every program answers --version with the package's
version; an install under a prefix and a DESTDIR puts the programs, manual
pages, docs, examples and units there and nowhere else; the units name the
programs under that prefix and pass systemd-analyze verify."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile

import harness as h
from harness import check

PROGRAMS = ["moravine", "wavepump", "moravine-fix", "moravine-calibrate"]


def package_version(build):
    """The version CPack gives the package, from the build's CPack configuration."""
    with open(os.path.join(build, "CPackConfig.cmake")) as f:
        m = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', f.read())
    check(m is not None, "the build's CPack configuration names the package version")
    return m.group(1)


def programs(build):
    """The programs the build installs."""
    return PROGRAMS


def versions(build):
    version = package_version(build)
    for prog in programs(build):
        p = subprocess.run([os.path.join(build, prog), "--version"], env=h.env_without_display(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        first = p.stdout.decode().splitlines()[0] if p.stdout else ""
        check(p.returncode == 0 and first == "%s %s" % (prog, version),
              "%s --version: %r with status %d (package %s)" % (prog, first, p.returncode, version))
        check(b"GPL version 3 or later" in p.stdout, "%s --version names the licence" % prog)


def install(build, prefix, destdir):
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = destdir
    p = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    check(p.returncode == 0, "cmake --install --prefix %s%s: %s" % (
        prefix, " with DESTDIR" if destdir else "", p.stderr.decode(errors="replace")[-400:]))


def layout(build, cleanup):
    top = tempfile.mkdtemp(prefix="moravine-install-")
    cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
    dest = os.path.join(top, "dest")
    prefix = "/opt/moravine-test"
    install(build, prefix, dest)
    root = dest + prefix
    files = sorted(os.path.relpath(os.path.join(d, f), dest) for d, _, fs in os.walk(dest) for f in fs)
    check(all(f.startswith(prefix.lstrip("/") + "/") for f in files),
          "DESTDIR holds only the prefix: %r" % [f for f in files if not f.startswith(prefix.lstrip("/"))])
    progs = programs(build)
    for prog in progs:
        exe = os.path.join(root, "bin", prog)
        check(os.access(exe, os.X_OK), "bin/%s installed" % prog)
        page = os.path.join(root, "share/man/man1/%s.1.gz" % prog)
        check(os.path.exists(page), "share/man/man1/%s.1.gz installed" % prog)
        with gzip.open(page, "rt", errors="replace") as f:
            text = f.read().replace("\\-", "-")
        helped = subprocess.run([exe.replace(root + "/bin", build), "--help"], env=h.env_without_display(),
                                stdout=subprocess.PIPE, timeout=30).stdout.decode(errors="replace")
        options = set(re.findall(r"--[a-z][a-z-]*", helped))
        missing = sorted(o for o in options if o not in text)
        check(options and not missing, "the manual page of %s holds the %d options of its --help (missing %r)" % (
            prog, len(options), missing))
    for module in ("moravine-web.so", "moravine-grab.so", "moravine-mqtt.so"):
        check(os.path.exists(os.path.join(root, "lib/moravine", module)), "lib/moravine/%s installed" % module)
    doc = os.path.join(root, "share/doc/moravine")
    for name in ("README.md", "copyright", "changelog.gz", "examples/moravine.conf", "examples/moravine-fix.conf",
                 "examples/wavepump.conf",
                 "docs/network.md"):
        check(os.path.exists(os.path.join(doc, name)), "share/doc/moravine/%s installed" % name)
    units = os.path.join(root, "lib/systemd/system")
    for unit, prog in (("moravine@.service", "moravine"), ("moravine-fix.service", "moravine-fix")):
        with open(os.path.join(units, unit)) as f:
            text = f.read()
        check("ExecStart=%s/bin/%s " % (prefix, prog) in text, "%s starts %s under the prefix" % (unit, prog))

    # Installed without DESTDIR, the units name programs that exist: verify them.
    if shutil.which("systemd-analyze") is None:
        print("  skipped: systemd-analyze verify (systemd is not installed)")
        return
    live = os.path.join(top, "live")
    install(build, live, None)
    units = os.path.join(live, "lib/systemd/system")
    shutil.copy(os.path.join(units, "moravine@.service"), os.path.join(units, "moravine@test.service"))
    p = subprocess.run(["systemd-analyze", "verify", "--man=no", os.path.join(units, "moravine@test.service"),
                        os.path.join(units, "moravine-fix.service")], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=120)
    out = p.stdout.decode(errors="replace").strip()
    check(p.returncode == 0 and not out, "systemd-analyze verify passes on both units, silent: %r" % out)


def test(build, cleanup):
    versions(build)
    layout(build, cleanup)


if __name__ == "__main__":
    h.main(test)
