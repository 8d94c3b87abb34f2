# SPDX-License-Identifier: GPL-3.0-or-later
"""A station started from a configuration file logs the same lines as the same
settings on the command line; the command line overrides the file; a bad line
is refused with the file, its number and the reason, status 2; the default
file is found through XDG_CONFIG_HOME. The same for the recorder's own
wavepump.conf: a station whose recorder reads it logs what one that passes the
settings on the recorder's command line logs."""

import os
import subprocess

import harness as h
from harness import check

# One setting a line as a file writes it; on the command line each line is
# one argument, an option and its value two.
SETTINGS = ["SERVER=2", "SR=5513", "LM=10", "AV=2", "--headless", "--station cfg", "--log-snr 8",
            "--recorder-arg /sim", "--recorder-arg /fast", "--recorder-arg /len:8"]


def as_file(settings):
    return "# the station of the test\n\n" + "".join("  %s   # setting %d\n" % (s, n) for n, s in enumerate(settings))


def as_args(settings):
    return [w for s in settings for w in s.split(" ", 1)]


def station(build, run, args, env):
    p = subprocess.run([os.path.join(build, "moravine")] + args, cwd=run, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    check(p.returncode == 0, "moravine %s ends with 0: %s" % (" ".join(args), p.stderr.decode(errors="replace")[-300:]))


def logged(path):
    """The log's lines without their time: the analysis alone decides them."""
    with open(path) as f:
        lines = f.read().split("\n")
    check(lines[-1] == "", "%s ends with a whole line" % os.path.basename(path))
    return [ln.split(",", 1)[1] for ln in lines[1:-1]]


def same_lines(build, cleanup):
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    conf = os.path.join(run, "station.conf")
    with open(conf, "w") as f:
        f.write(as_file(SETTINGS + ["--log from-file.csv"]))
    station(build, run, ["--config", conf], env)
    station(build, run, ["--config", "/dev/null"] + as_args(SETTINGS + ["--log from-line.csv"]), env)
    a, b = logged(os.path.join(run, "from-file.csv")), logged(os.path.join(run, "from-line.csv"))
    check(len(a) > 100, "the station of the file logged %d lines" % len(a))
    check(a == b, "the file's station logs the same lines as the command line's (%d and %d)" % (len(a), len(b)))
    check(all(ln.startswith("cfg,") for ln in a), "under the file's station name")

    # The command line over the file: another name, another margin.
    p = subprocess.run([os.path.join(build, "moravine"), "--config", conf, "--station", "over", "LM=11",
                        "--print-config"], cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    out = p.stdout.decode()
    check(p.returncode == 0, "--print-config ends with 0")
    shown = {ln.split("#")[0].strip(): ln.split("#", 1)[1].strip() for ln in out.splitlines() if not ln.startswith("#")}
    check(shown.get("--station over") == "command line" and shown.get("LM=11") == "command line",
          "--print-config: the command line's settings: %r" % shown)
    check(shown.get("SERVER=2") == conf + ":3" and shown.get("--log-snr 8") == conf + ":9",
          "--print-config names the file and line of the others: %r" % shown)
    check("--station cfg" not in shown and "LM=10" not in shown, "and not what the command line overrides")


def refused(build, cleanup, program, args, first, cases):
    """Each bad line, as line 4 of a file whose line 2 is first: status 2 and one
    line naming the file, the line and the reason."""
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    conf = os.path.join(run, "bad.conf")
    for line, reason in cases:
        with open(conf, "w") as f:
            f.write("# one bad line\n%s\n\n%s\n" % (first, line))
        p = subprocess.run([os.path.join(build, program), "--config", conf] + args, cwd=run, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        err = p.stderr.decode(errors="replace").splitlines()
        check(p.returncode == 2 and len(err) == 1 and err[0].startswith("%s: %s:4: " % (program, conf))
              and reason in err[0], "%s %r: status 2 and one line with the file, line 4 and why: %r" % (program, line, err))
    return run, env


def bad_lines(build, cleanup):
    refused(build, cleanup, "moravine", ["--headless"], "SERVER=1", (
        ("SR=fast", 'SR= needs a number, not "fast"'), ("FROB=1", "unknown key FROB="),
        ("--log", "--log needs a value FILE"), ("--loud", "unknown option --loud"),
        ("SR=5513 LM=12", "one setting a line")))


def search_path(build, cleanup):
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    env["XDG_CONFIG_HOME"] = os.path.join(run, "xdg")
    os.makedirs(os.path.join(run, "xdg", "moravine"))
    user = os.path.join(run, "xdg", "moravine", "moravine.conf")
    with open(user, "w") as f:
        f.write("LM=12\n")
    p = subprocess.run([os.path.join(build, "moravine"), "--print-config"], cwd=run, env=env,
                       stdout=subprocess.PIPE, timeout=30)
    check("LM=12" in p.stdout.decode() and user + ":1" in p.stdout.decode(),
          "without --config the user's file is read: %r" % p.stdout.decode())


# The recorder's own file: one setting a line as on its command line.
PUMP_SETTINGS = ["/sim", "/seed:3", "/fast", "/len:6"]


def recorder_file(build, cleanup):
    """A station whose recorder (SERVER=2) takes its settings from the user's
    wavepump.conf logs the same lines as one that passes them on its command line."""
    run = h.run_dir(cleanup)
    env = h.env_without_display()
    env["XDG_CONFIG_HOME"] = os.path.join(run, "xdg")
    os.makedirs(os.path.join(run, "xdg", "moravine"))
    user = os.path.join(run, "xdg", "moravine", "wavepump.conf")
    with open(user, "w") as f:
        f.write("# the recorder of the test\n" + "".join("%s   # setting %d\n" % (s, n) for n, s in enumerate(PUMP_SETTINGS)))
    p = subprocess.run([os.path.join(build, "wavepump"), "--print-config", "/len:5"], cwd=run, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    out = p.stdout.decode()
    shown = {ln.split("#")[0].strip(): ln.split("#", 1)[1].strip() for ln in out.splitlines() if not ln.startswith("#")}
    check(p.returncode == 0 and shown == {"/len:5": "command line", "/sim": user + ":2", "/seed:3": user + ":3",
                                          "/fast": user + ":4"},
          "wavepump --print-config: the user's file under the command line: %r" % out)
    station(build, run, ["--headless", "--config", "/dev/null", "SERVER=2", "--log", "from-file.csv"], env)
    del env["XDG_CONFIG_HOME"]
    env["HOME"] = run  # no ~/.config/moravine here
    args = [w for s in PUMP_SETTINGS for w in ("--recorder-arg", s)]
    station(build, run, ["--headless", "--config", "/dev/null", "SERVER=2", "--log", "from-line.csv"] + args, env)
    a, b = logged(os.path.join(run, "from-file.csv")), logged(os.path.join(run, "from-line.csv"))
    check(len(a) > 50, "the station whose recorder read its file logged %d lines" % len(a))
    check(a == b, "the same lines as with the recorder's settings on its command line (%d and %d)" % (len(a), len(b)))


def recorder_bad_lines(build, cleanup):
    run, env = refused(build, cleanup, "wavepump", ["/sim", "/len:1"], "/dt1", (
        ("/sr12", "/sr needs a sample rate"), ("/frob", "unknown setting '/frob'"),
        ("/sim /fast", "one setting a line"), ("--config other.conf", "--config belongs on the command line"),
        ("/dt2", "/dt is set on line 2 already")))
    p = subprocess.run([os.path.join(build, "wavepump"), "--config", os.path.join(run, "none.conf")], cwd=run, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    check(p.returncode == 2 and "none.conf" in p.stderr.decode(), "a missing --config file is refused by name")


def test(build, cleanup):
    same_lines(build, cleanup)
    bad_lines(build, cleanup)
    search_path(build, cleanup)
    recorder_file(build, cleanup)
    recorder_bad_lines(build, cleanup)


if __name__ == "__main__":
    h.main(test)
