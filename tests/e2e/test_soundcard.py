# SPDX-License-Identifier: GPL-3.0-or-later
"""The live path for real: the sound-card mode (SERVER=0) records from a real
audio server. A private PulseAudio daemon with a null sink stands in for the
receiver; paplay plays a stereo tone into it whose E and H make a wave from a
known bearing, and moravine records the sink's monitor. The tone must show at its
frequency, level and bearing in the spectrum export."""

import array
import math
import os
import random
import re
import shutil
import subprocess
import tempfile
import wave

import harness as h
from harness import check

TONE_BIN = 200          # 1076.76 Hz audio, 136576.76 Hz shown
TONE_LEVEL = -20.0      # [dB] as the read-out shows it
TONE_BEARING = 135      # [deg] SE
WAV_RATE = 5513        # the server resamples to its own rate and back
SINK_RATE = 44100
WAV_SECONDS = 40
NOISE = 200             # [16-bit sample units] RMS per channel


def default_correction(f):
    """The station's default correction of H against E at audio frequency f:
    phase model PH=75 PHG=-20 PHQ=15, loop resonance 137200 Hz with Q 114.33,
    E antenna uncorrected (ANTQE=0); FB=135500."""
    d = f / 1000.0
    phase = math.radians(d * (d * 15 - 20) + 75)
    q = 137200 / 1200.0
    x = (f + 135500 - 137200) * 2 * q / 137200
    return 1.0, math.sqrt(x * x + 1), phase - math.atan(x)


def write_tone(path):
    f = TONE_BIN * h.SR / h.N
    a_e, a_h, phase = default_correction(f)
    a = 32768 * 10 ** (TONE_LEVEL / 20) / (1 - 2.0 / h.N)
    lead = math.radians(TONE_BEARING - 90) + phase
    w = 2 * math.pi * f / WAV_RATE
    # A receiver's noise in each channel, about one step of the 8-bit card: it
    # keeps the card's rounding from piling up on the tone's harmonics.
    noise = random.Random(1)
    samples = array.array("h")
    for n in range(WAV_RATE * WAV_SECONDS):
        samples.append(int(round(a / a_e * math.cos(w * n) + noise.gauss(0, NOISE))))
        samples.append(int(round(a / a_h * math.cos(w * n + lead) + noise.gauss(0, NOISE))))
    with wave.open(path, "wb") as wf:
        wf.setnchannels(2)
        wf.setsampwidth(2)
        wf.setframerate(WAV_RATE)
        wf.writeframes(samples.tobytes())


class PulseServer:
    """A PulseAudio daemon of our own, in private runtime and home directories
    (as root too), with a null sink whose monitor is the default source."""

    SINK = "moravine_e2e"

    def __init__(self, cleanup):
        top = tempfile.mkdtemp(prefix="moravine-pulse-")
        cleanup.append(lambda: shutil.rmtree(top, ignore_errors=True))
        runtime = os.path.join(top, "runtime")
        home = os.path.join(top, "home")
        os.mkdir(runtime, 0o700)
        os.mkdir(home, 0o700)
        self.socket = os.path.join(runtime, "pulse", "native")
        self.env = dict(os.environ)
        self.env.update({"XDG_RUNTIME_DIR": runtime, "HOME": home, "PULSE_SERVER": "unix:" + self.socket,
                         "XDG_CONFIG_HOME": os.path.join(home, ".config")})
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.log = open(os.path.join(top, "pulse.log"), "w+")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
             "--disable-shm=yes", "--log-target=stderr",
             "--load=module-null-sink sink_name=%s rate=%d" % (self.SINK, SINK_RATE),
             "--load=module-native-protocol-unix auth-anonymous=1"],
            env=self.env, stdout=self.log, stderr=self.log)
        cleanup.append(self.stop)

        def ready():
            if self.proc.poll() is not None:
                return "gone"
            r = subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            return "up" if r.returncode == 0 else None
        state = h.wait_for(ready, 30, "the PulseAudio daemon")
        if state == "gone":
            self.log.seek(0)
            skip("PulseAudio does not start here: " + self.log.read()[-400:])
        subprocess.run(["pactl", "set-default-source", self.SINK + ".monitor"], env=self.env, check=True)
        subprocess.run(["pactl", "set-default-sink", self.SINK], env=self.env, check=True)

    def stop(self):
        h.stop_process(self.proc)
        self.log.close()


def skip(reason):
    h.skip(reason)


def bright(img, x, y):
    """Largest plus smallest component of a screen pixel (510 is white)."""
    return sum(sorted(img.pixel(x, y))[::2])


def holds_tone(img, x, y):
    """Column x shows the tone at row y as its peak, well above the column's
    median: not a noise column, a glitch or a column with a time mark."""
    tone = bright(img, x, y)
    if tone <= 120:
        return False
    band = [bright(img, x, r) for r in range(h.bin_row(h.BINS_SHOWN - 1), h.STRIP_BOTTOM + 1)]
    return max(band) <= tone + 2 and tone >= sorted(band)[len(band) // 2] + 60


def test(build, cleanup):
    for tool in ("pulseaudio", "pactl", "paplay"):
        if shutil.which(tool) is None:
            skip("%s is not installed: no audio server for the sound-card mode" % tool)
    pulse = PulseServer(cleanup)
    x = h.Xvfb(cleanup)
    run = h.run_dir(cleanup)
    wav = os.path.join(os.path.dirname(run), "tone.wav")
    write_tone(wav)

    extra = {k: pulse.env[k] for k in ("XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER", "XDG_CONFIG_HOME")}
    extra["SDL_AUDIODRIVER"] = "pulseaudio"
    m = h.Moravine(build, x, run, cleanup, env_extra=extra)
    m.start(["SERVER=0", "SR=%d" % h.SR, "NOTONE", "IN=2", "DBMIN=-90", "DBMAX=0"])
    play = subprocess.Popen(["paplay", "--device=" + PulseServer.SINK, wav], env=pulse.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    cleanup.append(lambda: play.poll() is None and (play.terminate(), play.wait()))

    y = h.bin_row(TONE_BIN)

    def screen():
        if not m.running():
            m.wait_exit()
            raise h.Failure("moravine ended (%d) while recording: %s" % (
                m.proc.returncode, (m.out + m.err).decode(errors="replace").strip()))
        return m.screenshot()

    def on_tone():
        """The cursor box on a column near the middle of the tone's columns (30 at
        least), once the screen shows that the column under it holds the tone: the
        F12 export reads that column. A time mark (white at the band's bottom or top row) or
        a capture glitch makes a column hold something else."""
        img = screen()
        cols = [c for c in range(h.SCREEN_W - 8) if bright(img, c, y) > 120]
        if len(cols) < 30:
            return None
        middle = cols[len(cols) // 2]
        clean = [c for c in cols if c - 1 in cols and c + 1 in cols and holds_tone(img, c, y)]
        if not clean:
            return None
        x0 = min(clean, key=lambda c: abs(c - middle))
        m.point(x0 - 1, y - 2)
        return x0 if holds_tone(screen(), x0, y) else None
    x0 = h.wait_for(on_tone, 60, "the cursor on a column of the tone", interval=0.3)
    text, f, l, d, _ = m.readout_at(y - 2)
    want = h.bin_freq(TONE_BIN)
    check(abs(f - want) <= h.BIN_WIDTH, "read-out %r: the tone at %.2f Hz" % (text.rstrip(), want))
    _, spectrum = m.spectrum()
    peak = max(range(len(spectrum)), key=lambda i: spectrum[i][1])
    fr, lr, dr = spectrum[peak]
    check(abs(peak - TONE_BIN) <= 1, "the spectrum peaks at %.2f Hz (bin %d)" % (fr, peak))
    fr, lr, dr = spectrum[TONE_BIN]
    check(abs(lr - TONE_LEVEL) <= 2, "the tone reads %.1f dB (%.1f played)" % (lr, TONE_LEVEL))
    check(h.angle_diff(dr, TONE_BEARING) <= 3, "the tone's bearing reads %d deg (%d played)" % (dr, TONE_BEARING))
    m.key("q")
    rc = m.wait_exit()
    check(rc == 0, "q ends the sound-card run with status 0 (%d): %s" % (rc, m.err.decode(errors="replace")))
    check(re.search(r"^cpuload", m.out.decode(errors="replace"), re.M), "and prints the CPU-load line")


if __name__ == "__main__":
    h.main(test)
