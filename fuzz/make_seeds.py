#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpora of fuzz/corpus/: a few small inputs per target, the
reproducers of past findings among them (named repro-*). Run again after
changing a seed; the files are committed."""
import gzip
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    d = os.path.join(HERE, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def bmp(w, h, offset=54, size=None, cut=None):
    stride = (3 * w + 3) // 4 * 4
    pixels = bytes((x * 7 + y) & 255 for y in range(h) for x in range(stride))
    head = b"BM" + struct.pack("<IHHI", 0, 0, 0, offset) + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)
    data = head + bytes(offset - 54) + pixels
    return data[:cut] if cut is not None else data


def wav(frames, bits=16, tag=1, extensible=False, cut=None):
    block = 2 * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, 2, 5513, 5513 * block, block, bits)
    if extensible:
        fmt += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", tag) + bytes.fromhex("000000001000800000aa00389b71")
    data = bytes((i * 37) & 255 for i in range(frames * block))
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    out = b"RIFF" + struct.pack("<I", len(body)) + body
    return out[:cut] if cut is not None else out


def psf1(unicode_table=False):
    glyphs = bytes((c * 3 + r) & 255 for c in range(256) for r in range(8))
    out = bytes([0x36, 0x04, 0x02 if unicode_table else 0x00, 8]) + glyphs
    if unicode_table:
        for c in range(256):
            out += struct.pack("<H", c if c >= 32 else 0x263A) + b"\xff\xff"
    return out


def psf2():
    head = struct.pack("<IIIIIIII", 0x864AB572, 0, 32, 1, 4, 8, 8, 8)
    glyphs = bytes(range(32))
    table = "".join(chr(0x41 + i) for i in range(4)).encode()
    return head + glyphs + b"".join(table[i:i + 1] + b"\xff" for i in range(4))


# The command line: everyday lines and the keys found inside other keys.
for name, line in [("default", ""), ("station", "SR=5513 LM=11 AV=4 DBMIN=-100 DBMAX=-20 FB=135500 STR=2"),
                   ("zoom", "SR=5513 DEC=8 FC=137500 DECFIL=6 FL=1300 FU=1400"),
                   ("replay", "LOADBMP=cs120000.bmp LM=12"), ("switches", "UNCAA NOTONE COM2 WHITE SBADR=&H220"),
                   ("joined", "SR=5513LM=12"), ("repro-dbmin-holds-in", "DBMIN=-100"),
                   ("repro-nullahe-holds-ahe", "NULLAHE=3"), ("repro-sr-1e30", "SR=1e30"),
                   ("repro-sr-1e39", "SR=1e39"), ("repro-fb-1e40", "FB=-1e40"), ("repro-fc-1e300", "FC=1e300"),
                   ("repro-col-1e39", "COL=1e39"), ("repro-dbmin-1e39", "DBMIN=-1e39")]:
    put("options", name, line)

for name, text in [("plain", "5538.287109375"), ("hex", "&H220"), ("exponent", "-1.5D+3 rest"),
                   ("blanks", " 1 2 3.5e 1"), ("huge", "1e400"), ("tiny", "-1e-400"), ("empty", "")]:
    put("number", name, text)

CAL = "; f E dB E deg H dB H deg\r\n100 -40 10 -35 30\r\n200\t-30\t50\t-38\r\n300 -36 20 -30 90 ; last\r\n"
for name, text in [("file", CAL), ("repro-no-usable-line", "; only a comment\n1000 2 3\n"),
                   ("repro-beyond-single", "100 -40 10 -35 30\n200 -1e40 0 1e39 0\n300 -36 20 -30 90\n"),
                   ("out-of-order", "300 1 2 3 4\n100 5 6 7 8\n")]:
    put("calibration", name, text)

put("bmp_replay", "small", bmp(5, 3))
put("bmp_replay", "offset", bmp(4, 2, offset=138))
put("bmp_replay", "truncated", bmp(6, 4, cut=70))
huge = bytearray(bmp(1, 1, cut=54))
huge[18:22] = struct.pack("<i", 0x7FFFFFFF)
put("bmp_replay", "repro-huge-width", bytes(huge))
far = bytearray(bmp(2, 2))
far[10:14] = struct.pack("<I", 0xF0000000)
put("bmp_replay", "repro-far-offset", bytes(far))

put("capture_file", "frames", bytes((i * 11) & 255 for i in range(4096 + 8)))
put("capture_file", "odd-length", bytes(range(7)))
put("capture_file", "empty", b"")

put("wav", "pcm16", wav(12))
put("wav", "pcm24", wav(7, bits=24))
put("wav", "float", wav(5, bits=32, tag=3))
put("wav", "extensible", wav(6, extensible=True))
put("wav", "cut-data", wav(12, cut=60))

put("font", "psf1", psf1())
put("font", "psf1-unicode.gz", gzip.compress(psf1(True), mtime=0))
put("font", "psf2", psf2())

for name, args in [("recorder", "/dt1\n/sr5513\n/ch2"), ("sim", "/sim\n/fast\n/len:60\n/seed:7"),
                   ("place", "/sim\n/lat:50.1\n/lon:8.6"), ("wav", "/wav:night.wav\n/fast"),
                   ("bad", "/sr99\n/dt0"), ("long", "/len:1e300")]:
    put("pump_options", name, args)

put("scene", "issue-shape", '{"base_hz": 135500, "noise_db": -95, "transmitters": [{"freq_hz": 137100.0, '
    '"level_db": -30, "lat": 50.1, "lon": 8.6}, {"freq_hz": 136300.0, "level_db": -35, "bearing_deg": 120}]}')
put("scene", "named", '{"comment": "two", "transmitters": [\n {"name": "a", "freq_hz": 136000, "level_db": -40,\n'
    '  "bearing_deg": -90},\n {"freq_hz": 137900.5, "level_db": -200, "lat": -89.9, "lon": 179.9}]}')
put("scene", "bad-field", '{"transmitters": [\n {"freq_hz": 136000,\n  "level_db": "loud", "bearing_deg": 1}]}')
put("scene", "syntax", '{"transmitters": [{"freq_hz": 136000 "level_db": -3}]}')
put("scene", "overflow", '{"transmitters": [], "base_hz": 1e400}')
put("scene", "at-station", '{"transmitters": [{"freq_hz": 136000, "level_db": -3, "lat": 49, "lon": 9}]}')
put("scene", "repro-newline-key", '{"base_hztt0]e0]e%r\\n0]e%r\\nsmitters0]e0]mmegttransmitters": '
    '[{"fyeq_hzlng_de+g": 120}]}')
put("scene", "control-name", '{"transmitters": [{"name": "a\\u001b[2Jb\\n", "freq_hz": 136000, "level_db": -3, '
    '"bearing_deg": 1}]}')
