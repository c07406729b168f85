#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz corpora (fuzz/corpus/<target>/seed-*).

Run from anywhere; rerunning rewrites the seeds and leaves every other file
(inputs the fuzzers found, regression files) alone. The decode seeds start
with the target's seven parameter bytes (first dimension - 1, second
dimension - 1, shape, fill, host controls, read limit, start offset), the
encode seeds with three (first dimension - 1 low byte, shape, mode), the
round-trip seeds with three (first dimension - 1, shape, repeat).
"""
import os
import random
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
TEST_GIFS = os.path.join(HERE, "..", "tests", "corpus")


def pack(codes, size, widths=None):
    """Packs codes LSB first at the widths a GIF decoder reads them."""
    clear, first_free = 1 << size, (1 << size) + 2
    width, next_free, fresh = size + 1, first_free, True
    acc = nbits = 0
    out = bytearray()
    for i, c in enumerate(codes):
        w = widths[i] if widths else width
        acc |= c << nbits
        nbits += w
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
        if c == clear:
            width, next_free, fresh = size + 1, first_free, True
        elif fresh:
            fresh = False
        elif next_free < 4096:
            next_free += 1
            if next_free == 1 << width and width < 12:
                width += 1
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def encode_codes(pixels, size, leading_clear=True, clear_when_full=True):
    clear = 1 << size
    codes = [clear] if leading_clear else []
    table, next_free, w = {}, clear + 2, None
    for p in pixels:
        if w is None:
            w = p
            continue
        if (w, p) in table:
            w = table[(w, p)]
            continue
        codes.append(w)
        if next_free < 4096:
            table[(w, p)] = next_free
            next_free += 1
        elif clear_when_full:
            codes.append(clear)
            table, next_free = {}, clear + 2
        w = p
    if w is not None:
        codes.append(w)
    codes.append(clear + 1)
    return codes


def subblocks(data, chunk=255):
    out = bytearray()
    for i in range(0, len(data), chunk):
        part = data[i:i + chunk]
        out.append(len(part))
        out += part
    return bytes(out)


def image_data(size, packed, chunk=255, terminator=True):
    return bytes([size]) + subblocks(packed, chunk) + (b"\0" if terminator
                                                       else b"")


def stream(pixels, size=8, chunk=255, **kw):
    return image_data(size, pack(encode_codes(pixels, size, **kw), size),
                      chunk)


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def decode_seed(name, unit, d0, d1=1, two_dims=True, type_index=0, fill=0,
                controls=0, fail_at=0, start=0):
    shape = type_index | (0x08 if two_dims else 0)
    head = bytes([d0 - 1, d1 - 1, shape, fill, controls, fail_at, start])
    write("decode", name, head + unit)


def decode_seeds():
    h = bytes.fromhex
    decode_seed("vector-3x2", h("02 04 44 34 01 05 00"), 3, 2)
    decode_seed("vector-10x1-slot-codes", h("02 03 84 8f 05 00"), 10, 1)
    enc = h("08 07 00 07 10 08 20 20 20 00 3B")
    decode_seed("vector-2x2", enc, 2, 2)
    decode_seed("vector-1d", enc, 4, two_dims=False)
    decode_seed("vector-2x2-int", enc, 1, 2, type_index=1)
    decode_seed("vector-taller-array", enc, 2, 3, fill=0x77)
    decode_seed("vector-extra-row", enc, 2, 1)
    decode_seed("vector-extra-pixels", enc, 3, 1)
    decode_seed("vector-start-offset", b"\xAA" + enc, 2, 2, start=1)
    for s in (0, 1, 10, 11, 255):
        decode_seed("bad-size-%d" % s, bytes([s]) + h("02 00 00 00"), 4, 1)
    rnd = random.Random(6)
    for s in range(2, 10):
        px = [rnd.randrange(1 << min(s, 8)) for _ in range(60)]
        decode_seed("size-%d" % s, stream(px, s), 10, 6)
    decode_seed("size-9-root-300", image_data(9, pack([512, 300, 513], 9)), 1)
    decode_seed("above-slot", image_data(2, pack([4, 0, 7, 5], 2)), 4, 1)
    decode_seed("slot-after-clear", image_data(2, pack([4, 6, 1, 5], 2)), 2)
    decode_seed("no-leading-clear",
                stream([1, 2, 1, 2, 1, 2], 2, leading_clear=False), 6)
    decode_seed("clear-clear-end", image_data(2, pack([4, 4, 5], 2)), 2)
    decode_seed("end-first", image_data(2, pack([5], 2)), 2, fill=9)
    decode_seed("many-clears",
                image_data(2, pack([4, 4, 1, 4, 4, 4, 2, 3, 4, 0, 5], 2)), 4)
    good = pack(encode_codes([1, 2, 3, 0] * 8, 2), 2)
    decode_seed("no-end-code", bytes([2]) + subblocks(good[:-1]) + b"\0", 8, 4)
    decode_seed("zero-block-early",
                bytes([2, 3]) + good[:3] + b"\0" + subblocks(good[3:]) + b"\0",
                8, 4, fill=0xEE)
    decode_seed("truncated-in-data", bytes([2, 40]) + good[:10], 8, 4)
    decode_seed("size-byte-only", b"\x02", 4)
    decode_seed("empty-unit", b"", 4)
    decode_seed("terminator-only", b"\x02\x00", 4)
    decode_seed("tiny-subblocks", stream([rnd.randrange(4) for _ in range(90)],
                                         2, chunk=1), 9, 10)
    px = [rnd.randrange(256) for _ in range(300)]
    decode_seed("random-300", stream(px), 30, 10)
    decode_seed("random-300-read-fault", stream(px), 30, 10, controls=0x18,
                fail_at=77)
    decode_seed("random-300-odd-scratch", stream(px), 30, 10, controls=0x07)
    decode_seed("random-300-double", stream(px), 15, 2, type_index=4)
    px = [rnd.randrange(4) for _ in range(30000)]
    decode_seed("table-full-no-clear",
                stream(px, 2, clear_when_full=False), 250, 15, type_index=4)
    decode_seed("table-full-clear", stream(px, 2), 250, 15, type_index=4)
    decode_seed("run-size-2", stream([1] * 8000, 2), 250, 32)


def roundtrip_seed(name, pixels, d0, type_index=0, one_dim=False, repeat=0):
    shape = type_index | (0x08 if one_dim else 0)
    write("roundtrip", name, bytes([d0 - 1, shape, repeat]) + bytes(pixels))


def roundtrip_seeds():
    rnd = random.Random(7)
    roundtrip_seed("vector-2x2", [1, 2, 3, 4], 2)
    roundtrip_seed("one-byte", [0x41], 1)
    roundtrip_seed("empty", [], 1)
    roundtrip_seed("high-bytes", range(128, 256), 16)
    roundtrip_seed("random-1k", [rnd.randrange(256) for _ in range(1000)], 40)
    roundtrip_seed("random-1d", [rnd.randrange(256) for _ in range(500)], 1,
                   one_dim=True)
    roundtrip_seed("random-long", [rnd.randrange(16) for _ in range(600)], 10,
                   type_index=2)
    roundtrip_seed("run", [7] * 64, 8, repeat=0xFE)
    roundtrip_seed("table-full", [rnd.randrange(256) for _ in range(700)], 64,
                   repeat=0xFC)
    roundtrip_seed("pattern", [i % 5 for i in range(255)], 17, type_index=4,
                   repeat=0xFB)


def encode_seed(name, pixels, d0, type_index=0, one_dim=False, how=0,
                scale=0, controls=0):
    """how: 0 pixels as they stand, 1 (count, value) runs of (count + 1) <<
    scale bytes, 2 repeated 1 << scale times, 3 runs repeated."""
    shape = type_index | (0x08 if one_dim else 0) | controls
    mode = how | (scale << 2) | (((d0 - 1) >> 8) << 5)
    write("encode", name, bytes([(d0 - 1) & 0xFF, shape, mode]) +
          bytes(pixels))


def encode_seeds():
    rnd = random.Random(9)
    encode_seed("vector-2x2", [1, 2, 3, 4], 2)
    encode_seed("one-byte", [0x41], 1)
    encode_seed("empty", [], 1)
    encode_seed("noise-1d", [rnd.randrange(256) for _ in range(4000)], 1,
                one_dim=True)
    encode_seed("noise-odd-scratch", [rnd.randrange(256) for _ in range(3000)],
                100, controls=0x70)
    encode_seed("few-colours-int", [rnd.randrange(3) for _ in range(3000)], 37,
                type_index=1, how=2, scale=4)
    encode_seed("gradient", [(x + y) // 3 for y in range(40) for x in
                             range(200)][:4000], 200, how=2, scale=3)
    encode_seed("one-long-run", [255, 9] * 1024, 1999, how=1, scale=7)
    runs = []
    for _ in range(400):
        runs += [rnd.randrange(256), rnd.randrange(4) * 60]
    encode_seed("runs-of-4-values", runs, 640, how=1, scale=2)
    encode_seed("runs-column", [rnd.randrange(200), rnd.randrange(256)] * 50,
                1, how=3, scale=3)
    encode_seed("runs-double", [30, 1, 3, 2, 100, 1, 0, 7] * 40, 97,
                type_index=4, how=1, scale=1)


def gif(width, height, frames, gct=None, trailer=True, version=b"89a"):
    out = bytearray(b"GIF" + version + struct.pack("<HH", width, height))
    if gct:
        n = len(gct) // 3
        bits = max(0, (n - 1).bit_length() - 1)
        out += bytes([0x80 | 0x70 | bits, 0, 0]) + gct
    else:
        out += bytes([0x70, 0, 0])
    for f in frames:
        out += f
    if trailer:
        out.append(0x3B)
    return bytes(out)


def frame(left, top, w, h, data, lct=None, interlaced=False, gce=None):
    out = bytearray()
    if gce:
        disposal, transparent = gce
        flags = (disposal << 2) | (1 if transparent is not None else 0)
        out += bytes([0x21, 0xF9, 4, flags, 10, 0, transparent or 0, 0])
    flags = 0x40 if interlaced else 0
    if lct:
        flags |= 0x80 | max(0, (len(lct) // 3 - 1).bit_length() - 1)
    out += b"\x2C" + struct.pack("<HHHHB", left, top, w, h, flags)
    if lct:
        out += lct
    return bytes(out + data)


def wholefile_seeds():
    for name in sorted(os.listdir(TEST_GIFS)):
        p = os.path.join(TEST_GIFS, name)
        if name.endswith(".gif") and os.path.getsize(p) <= 12000:
            shutil.copyfile(p, os.path.join(CORPUS, "wholefile",
                                            "seed-" + name))
    rnd = random.Random(8)
    pal = bytes(rnd.randrange(256) for _ in range(3 * 4))
    px = [rnd.randrange(4) for _ in range(12 * 8)]
    img = stream(px, 2)
    write("wholefile", "simple", gif(12, 8, [frame(0, 0, 12, 8, img)], pal))
    write("wholefile", "huge-screen",
          gif(65535, 65535, [frame(0, 0, 12, 8, img)], pal))
    write("wholefile", "huge-frame",
          gif(16, 16, [frame(0, 0, 65535, 65535, img)], pal))
    write("wholefile", "zero-frame-with-data",
          gif(12, 8, [frame(0, 0, 0, 0, img), frame(0, 0, 12, 8, img)], pal))
    write("wholefile", "truncated-in-data",
          gif(12, 8, [frame(0, 0, 12, 8, img)], pal, trailer=False)[:-9])
    write("wholefile", "no-trailer",
          gif(12, 8, [frame(0, 0, 12, 8, img)], pal, trailer=False))
    write("wholefile", "interlaced-lct",
          gif(12, 8, [frame(2, 1, 12, 8, img, lct=pal, interlaced=True)]))
    write("wholefile", "zero-screen",
          gif(0, 0, [frame(3, 2, 12, 8, img)], pal))
    anim = [frame(0, 0, 12, 8, img, gce=(1, None)),
            frame(4, 2, 6, 4, stream(px[:24], 2), gce=(2, 3)),
            frame(2, 2, 12, 8, img, gce=(3, 0)),
            frame(20, 20, 12, 8, img, gce=(7, 1))]
    write("wholefile", "animation", gif(16, 10, anim, pal))
    short = stream(px[:40], 2)
    write("wholefile", "short-image", gif(12, 8, [frame(0, 0, 12, 8, short)],
                                          pal))
    write("wholefile", "bad-code-size",
          gif(12, 8, [frame(0, 0, 12, 8, b"\x0c" + img[1:])], pal))
    ext = b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00\x21\xFE\x03abc\x00"
    write("wholefile", "extensions",
          gif(12, 8, [ext + frame(0, 0, 12, 8, img)], pal))
    write("wholefile", "not-gif", b"PNG\r\n\x1a\n" + img)
    write("wholefile", "gif87a",
          gif(12, 8, [frame(0, 0, 12, 8, img)], pal, version=b"87a"))


if __name__ == "__main__":
    decode_seeds()
    encode_seeds()
    roundtrip_seeds()
    os.makedirs(os.path.join(CORPUS, "wholefile"), exist_ok=True)
    wholefile_seeds()
