#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

  fuzz/seeds.py [TARGET...]     every target, or the ones named

Each seed is a small well-formed (or nearly well-formed) file of the format a
target reads, in the input layout its fuzz/<target>_fuzz.cpp describes. The
committed corpora are these seeds merged with what the fuzzer found (see
docs/fuzzing.md); running this again only adds or rewrites files named
"seed-*".
"""
import io
import os
import struct
import sys
import zipfile
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
SEPARATOR = b"\n--part--\n"


def parts(*items):
    return SEPARATOR.join(items)


def key(n):
    return ("%064x" % (n * 0x1111111111111111 + 0xABC)).encode()[-64:]


# ---- ROM images (rom_image_fuzz: flags, length code, four header windows, start) ----

def header(title, map_byte, cart_type, rom_code, ram_code, reset=0x8000, sub_type=0, developer=0x01):
    h = bytearray(80)  # window: $xFB0-$xFFFF, the header at +16
    h[15] = sub_type
    t = title.encode().ljust(21)[:21]
    h[16:37] = t
    h[37] = map_byte
    h[38] = cart_type
    h[39] = rom_code
    h[40] = ram_code
    h[41] = 1
    h[42] = developer
    h[44:46] = struct.pack("<H", 0x1234 ^ 0xFFFF)
    h[46:48] = struct.pack("<H", 0x1234)
    h[76:78] = struct.pack("<H", reset)
    return bytes(h)


def rom(flags, e, delta, windows, start=b""):
    code = bytes([flags, e, delta & 0xFF, (delta >> 8) & 0xFF])
    filled = [w if w is not None else bytes(80) for w in windows]
    return code + b"".join(filled) + start


def rom_seeds():
    lo = header("FUZZ LOROM", 0x20, 0x02, 0x08, 0x03)
    hi = header("FUZZ HIROM", 0x21, 0x02, 0x0C, 0x03)
    start = b"\x78\x18\xfb\x5c\x00\x80\x00"  # SEI; CLC; XCE; JML
    return {
        "lorom": rom(0x02, 0, 0, [lo], start),
        "lorom_copier": rom(0x02, 0, 32, [None, lo], start),
        "hirom": rom(0x02, 1, 0, [None, None, hi], start),
        "hirom_copier": rom(0x02, 1, 32, [None, None, None, hi], start),
        "hirom_1m": rom(0x00, 5, 0, [None, None, hi]),
        "hirom_768k": rom(0x00, 5, -16384, [None, None, header("FUZZ EXHIROM", 0x25, 0x02, 0x0D, 0x03)]),
        "rastor": rom(0x00, 0x02, 0, [header("FUZZ RASTOR", 0x20, 0x15, 0x0A, 0x05)], start),
        "quadrix": rom(0x00, 0x02, 0, [header("FUZZ QUADRIX", 0x20, 0xF3, 0x0A, 0x00, sub_type=0x10,
                                              developer=0x33)], start),
        "numra": rom(0x00, 0x01, 0, [header("FUZZ NUMRA", 0x20, 0x03, 0x09, 0x00)], start),
        "kelvo": rom(0x00, 0x02, 0, [header("FUZZ KELVO", 0x23, 0x35, 0x0A, 0x05)], start),
        "small": rom(0x02, 0, -1, [lo]),
    }


# ---- patches ----

def ips_record(offset, data):
    return struct.pack(">I", offset)[1:] + struct.pack(">H", len(data)) + data


def ips_run(offset, count, value):
    return struct.pack(">I", offset)[1:] + b"\x00\x00" + struct.pack(">H", count) + bytes([value])


def ips_seeds():
    body = ips_record(0x420000, b"\xa7\x01\x02") + ips_run(0x440000, 0x100, 0x5A)
    return {
        "records": b"PATCH" + body + b"EOF",
        "truncation": b"PATCH" + body + b"EOF" + b"\x60\x00\x00",
        "eof_offset": b"PATCH" + ips_record(0x454F46, b"\x01") + b"EOF",
        "out_of_bounds": b"PATCH" + ips_run(0x5FFFF0, 0x20, 0xFF) + b"EOF",
        "unterminated": b"PATCH" + ips_record(0x000010, b"\x01\x02"),
    }


def bps_number(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def bps_patch(source, target_size, commands, target):
    body = b"BPS1" + bps_number(len(source)) + bps_number(target_size) + bps_number(0) + commands
    body += struct.pack("<II", zlib.crc32(source), zlib.crc32(target))
    return body + struct.pack("<I", zlib.crc32(body))


def bps_seeds():
    source = b"The quick brown fox jumps over the lazy dog"
    target = b"The slow brown fox ababababThe"
    cmd = lambda action, length: bps_number(((length - 1) << 2) | action)
    off = lambda delta: bps_number((abs(delta) << 1) | (1 if delta < 0 else 0))
    commands = (cmd(0, 4) + cmd(1, 5) + b"slow " + cmd(2, 10) + off(10) + cmd(1, 2) + b"ab" + cmd(3, 6) + off(19) +
                cmd(2, 3) + off(-20))
    run_target = b"x" * 4096
    run = cmd(1, 1) + b"x" + cmd(3, 4095) + off(0)
    return {
        "valid": b"\x00" + parts(source, bps_patch(source, len(target), commands, target)),
        "valid_fixed_up": b"\x01" + parts(source, bps_patch(source, len(target), commands, target)),
        "run": b"\x01" + parts(source, bps_patch(source, len(run_target), run, run_target)),
        "empty": b"\x00" + parts(b"", bps_patch(b"", 0, b"", b"")),
        "huge_target": b"\x01" + parts(source, bps_patch(source, 1 << 40, run, run_target)),
    }


# ---- save.srm ----

def save_ram_seeds():
    whole = bytes((i * 13 + 1) & 0xFF for i in range(64))
    return {
        "whole": parts(b"\x02" + whole, b"\x00"),
        "whole_with_copy": parts(b"\x02" + whole, b"\x02" + whole[::-1]),
        "short_with_copy": parts(b"\x01" + whole, b"\x02" + whole),
        "short_alone": parts(b"\x01" + whole, b"\x00"),
        "missing_with_copy": parts(b"\x00", b"\x02" + whole),
        "folder": parts(b"\x03", b"\x02" + whole),
        "copy_folder": parts(b"\x01" + whole, b"\x03"),
    }


# ---- text files ----

def preferences_seeds():
    good = (b'# QEL1Recomp preferences\n'
            b'GraphicsV1 = {"display": 2, "crtPreset": 1, "upscaler": 0, "screen": 1, "scanlines": true}\n'
            b'HostControlsV1 = {"sources": [1, 2], "deadzones": [20, 150], "keys0": [82, 81, 80, 79, 27, 29, 4, 6, 20,'
            b' 8, 40, 229], "assistEnabled": 1}\n'
            b'QEL1HdTexturesEnabled = true\n'
            b'QEL1Msu1Directory = "/tmp/pack \\"one\\" \\u00e9"\n'
            b'QEL1FullscreenScaling = 2\n'
            b'QEL1WidescreenEdge = 7\n'
            b'TassomarEnabled = false\n'
            b'Nested = [[1, [2, [3, [4]]]], {"a": {"b": {"c": -9223372036854775808}}}]\n')
    return {
        "good": good,
        "crlf": good.replace(b"\n", b"\r\n"),
        "garbage": b"= 1\nkey with space = 2\nGraphicsV1 = {\nQEL1WidescreenEdge = \"2\"\n\x00\xff\n",
        "value": b'  {"x": [true, false, 1, -2, "s\\n\\t\\/\\b\\f\\r"], "y": {}}  ',
        "deep": b"D = " + b"[" * 12 + b"]" * 12 + b"\n",
    }


def startup_script_seeds():
    return {
        "steps": (b"# route\n0x10 * 3\n100\n0 * 1000000\n"
                  b"wait 1F00 == 5 width 1 mask FF shift 0 timeout 10\n"
                  b"hold 80 00050 != 0 width 4 signed\n"
                  b"pulse 100 2 3 base 8 10000 >= 1 timeout 5 ; comment\n"
                  b"checkpoint level_1-start.a\n"
                  b"state_save /tmp/x.sav\nstate_load /tmp/x.sav\n"),
        "predicates": b"wait 0 & 1\nwait 1 !& 80 width 2\nwait 1FFFF < FFFF width 1\nwait 2 <= 3 shift 31\n",
        "bad": b"wait 20000 == 1\n",
    }


def ui_script_seeds():
    return {
        "steps": b"# menu\nwait 10\nkey Escape\nkey Down shift ctrl\npad 0x80\nkey Return\nwait 1\npad 0\n",
        "bad": b"key NoSuchKey\n",
    }


def input_playback_seeds():
    return {
        "masks": b"# pads\n0\n0x10 * 60\n800 120 ; start\nFFFFFF 1\n\n1000 * 1000000\n",
        "bad": b"1234567\n",
    }


def terrain_seams_seeds():
    west = b"".join(b"west %d $%04X 0x%x\n" % (row, row * 3, row) for row in range(316, 328))
    east = b"".join(b"east %d %x %x %x\r\n" % (row, row, row + 1, row + 2) for row in range(312, 324))
    donors = b"".join(b"donor %d 1 2 3 # cell\n" % i for i in range(10))
    return {
        "empty": b"# no values\n",
        "complete": west + east + donors,
        "west_only": west,
        "incomplete": west[: len(west) // 2],
        "bad_word": b"west 316 $12345 1\n",
    }


# ---- music packs ----

def msu_track(loop, frames):
    data = b"MSU1" + struct.pack("<I", loop)
    for i in range(frames):
        data += struct.pack("<hh", (i * 997) % 32768 - 16384, -((i * 577) % 32768))
    return data


def music_pack_seeds():
    return {
        "two_tracks": parts(b"\x00" + msu_track(2, 40), b"\x01" + msu_track(0, 3)),
        "alternate_names": parts(b"\x80" + msu_track(0, 10), b"\x81" + msu_track(100, 10)),
        "shrinking": parts(b"\x40" + msu_track(5, 5000)),
        "single_frame": parts(b"\x00" + msu_track(0, 1), b"\x1f" + msu_track(0, 2)),
        "not_files": parts(b"\x20", b"\x01" + msu_track(0, 4)),
        "fifo": parts(b"\x21", b"\x80" + msu_track(0, 4)),
        "short": parts(b"\x00MSU1\x00\x00"),
    }


def zip_of(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, compress, mode in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
            if mode is not None:
                info.external_attr = mode << 16
            z.writestr(info, data)
    return buffer.getvalue()


def music_archive_seeds():
    track = msu_track(0, 16)
    return {
        "pack": zip_of([("pack/", b"", False, 0o40755), ("pack/track-1.pcm", track, True, None),
                        ("pack/qel_msu-2.pcm", track, False, None)]),
        "flat": zip_of([("track-1.pcm", track, False, None)]),
        "parent": zip_of([("../track-1.pcm", track, False, None)]),
        "absolute": zip_of([("/tmp/track-1.pcm", track, False, None)]),
        "link": zip_of([("track-1.pcm", b"/etc/passwd", False, 0o120777)]),
        "bomb": zip_of([("track-1.pcm", bytes(3 << 20), True, None)]),
        "clash": zip_of([("a", b"file", False, None), ("a/b", b"x", False, None)]),
    }


# ---- the state bundle ----

def json_object(values):
    return ("{" + ",".join('"%s":%s' % (k, v) for k, v in values) + "}").encode()


def state_bundle_seeds():
    manifest = json_object([("format", '"quorra-v0230-portable-state"'), ("version", "1")])
    master = json_object([("_curFrameNo", "1001")])
    cpu = json_object([("regA", "4660"), ("regX", "22136"), ("regY", "39612"), ("regS", "8191"), ("regD", "768"),
                       ("regDB", "8257536"), ("regPB", "8388608"), ("regPC", "32768"), ("totalCycles", "600"),
                       ("flagC", "true"), ("flagZ", "false"), ("flagI", "true"), ("flagD", "false"),
                       ("flagX", "true"), ("flagM", "false"), ("flagV", "true"), ("flagN", "false"),
                       ("flagE", "false"), ("spcPort2140", "1"), ("spcPort2141", "2"), ("spcPort2142", "3"),
                       ("spcPort2143", "4"), ("spcPortf4", "170"), ("spcPortf5", "187"), ("spcPortf6", "204"),
                       ("spcPortf7", "221")])
    spc = json_object([("regA", "17"), ("regX", "34"), ("regY", "51"), ("regS", "239"), ("regPC", "1234"),
                       ("dspRegister", "76"), ("spc700TotalCycleCounter", "1000"), ("controlPort", "133")] +
                      [("timer%d%s" % (t, f), str(10 * t + i)) for t in range(3)
                       for i, f in enumerate(["target", "stage2", "stage3"])] +
                      [("flag" + f, "true" if i % 2 else "false") for i, f in enumerate("CZIHBPVN")])
    ppu = json_object([("_dmaActive", "0")] +
                      [("_scroll%d%s" % (n, a), str(n * 3)) for n in range(1, 5) for a in "XY"] +
                      [("_m7" + c, "-2") for c in "ABCDXY"] +
                      [("_fixedColor", "32767"), ("_vramReadLatch", "43981"), ("_ophct", "300"), ("_opvct", "200"),
                       ("_bgofs_latch", "18"), ("_bghofs_latch", "52"), ("_doTransferHDMA", "5"),
                       ("_terminatedHDMA", "160"), ("_wramAddress", "74565")])
    dsp_values = [(i * 7) & 0xFF for i in range(128)]
    dsp_values[0x6C] = 0x20
    dsp = b'{"dspValues":[' + ",".join(map(str, dsp_values)).encode() + b"]}"
    texts = [manifest, master, cpu, spc, ppu, dsp]
    pretty = [t.replace(b",", b",\n  ").replace(b":", b" : ") for t in texts]
    wrong_wram = texts + [b"\x01" + bytes(100)]
    patched_io = texts + [b"\x00", b"\x00", b"\x00", b"\x00", b"\x00" + bytes(0x20C) + b"\xff"]
    return {
        "baseline": parts(*texts),
        "pretty": parts(*pretty),
        "short_wram": parts(*wrong_wram),
        "hdma_everywhere": parts(*patched_io),
        "manifest_only": manifest,
    }


# ---- the HD pack ----

def raster(width, height, seed):
    pixels = bytes((seed + i * 7) & 0xFF for i in range(width * height * 4))
    return b"ZTHDv001" + struct.pack("<HH", width, height) + pixels


def world(keys):
    head = b"ZTHWv002" + struct.pack("<6I", 1, 1, 1, 1, 1, 1)
    head = head.ljust(32, b"\x00")
    colour_map = b"".join(struct.pack("<I", 0xFF000000 | i) for i in range(256))
    cells = b"".join(k + bytes(4096) for k in keys)
    return head + colour_map + cells


def hd_pack_seeds():
    k = [key(1), key(2), key(3)]
    preload = b"ZTHPv001 3\n" + b"".join(x + b"\n" for x in k)
    centres = b"ZTHCv001 1\n" + key(9) + b" " + k[0] + b"\n"
    silhouettes = b"ZTHOs001 2\n" + key(7) + b" " + k[1] + b"\n" + key(8) + b" " + k[2] + b"\n"
    bases = b"ZTHDb001" + struct.pack("<I", 1) + k[1] + struct.pack("<HH", 2, 2) + bytes(16)
    big = b"\x01" + b"ZTHDv001" + struct.pack("<HH", 128, 128)  # 32 x 32 native, padded
    return {
        "pack": parts(preload, centres, silhouettes, b"\x00" + bases, b"\x00", b"\x00", b"\x00", b"\x00",
                      big, b"\x00" + raster(8, 8, 1), b"\x00" + raster(4, 4, 2)),
        "worlds": parts(preload, b"", b"", b"", b"\x00" + world([k[0]] * 3), b"\x01" + world([k[0]] * 3)[:32],
                        b"\x00", b"\x00", big, b"\x00" + raster(4, 4, 3), b"\x00" + raster(4, 4, 4)),
        "plates": parts(b"ZTHPv001 1\n" + k[0] + b"\n", b"", b"", b"", b"", b"", b"\x01", b"\x00short",
                        b"\x00" + raster(4, 4, 5)),
        "bad_rasters": parts(preload, b"", b"", b"", b"", b"", b"", b"", b"\x00" + raster(4, 4, 6)[:40],
                             b"\x00ZTHDv001\x05\x00\x04\x00", b"\x00" + raster(1372, 4, 7)[:12]),
    }


# ---- coprocessor files ----

def numra_firmware_seeds():
    program = b"".join(struct.pack("<I", (0x970000 + i * 0x1013) & 0xFFFFFF)[:3] for i in range(64))
    return {
        "program": b"\x00" + program,
        "reversed": b"\x00" + b"\x97\xc0\x00" + program,
        "exact": b"\x01" + (program * 43)[:8192],
        "wrong_size": b"\x01" + program,
    }


def quadrix_check_seeds():
    table = b"".join(struct.pack("<I", (0x800000 // max(e, 1)) & 0xFFFFFF)[:3] for e in range(1024))
    return {"table": table, "short": table[:3071], "longer": table + b"tail"}


TARGETS = {
    "rom_image": rom_seeds,
    "ips_patch": ips_seeds,
    "bps_patch": bps_seeds,
    "save_ram": save_ram_seeds,
    "preferences": preferences_seeds,
    "startup_script": startup_script_seeds,
    "ui_script": ui_script_seeds,
    "input_playback": input_playback_seeds,
    "terrain_seams": terrain_seams_seeds,
    "music_pack": music_pack_seeds,
    "music_archive": music_archive_seeds,
    "state_bundle": state_bundle_seeds,
    "hd_pack": hd_pack_seeds,
    "numra_firmware": numra_firmware_seeds,
    "quadrix_check": quadrix_check_seeds,
}


def main(names):
    for name in names or sorted(TARGETS):
        folder = os.path.join(ROOT, "corpus", name)
        os.makedirs(folder, exist_ok=True)
        for seed, data in TARGETS[name]().items():
            with open(os.path.join(folder, "seed-" + seed), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
