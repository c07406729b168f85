#!/usr/bin/env python3
"""Writes the seed inputs of the picture and encode_file corpora
(fuzz/corpus/<target>/seed-*): small files of every kind zoq-gif encode
reads, each made here from nothing (tests/tool/crafted.py has the JPEG,
PNG and GIF builders). The encode_file seeds start with the target's one
parameter byte (bit 0 --interlace, bit 1 --no-optimize, bit 2 --colors
from the bits above). Rerunning rewrites the seeds and leaves every other
file alone.
"""
import os
import random
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tool"))
import crafted  # noqa: E402

CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def pack(samples, depth):
    """One row of samples of `depth` bits, big-endian."""
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    acc = bits = 0
    out = bytearray()
    for v in samples:
        acc = (acc << depth) | v
        bits += depth
        if bits == 8:
            out.append(acc)
            acc = bits = 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


# Adam7: (first column, first row, column step, row step) of each pass.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
         (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(w, h, depth, colour, rows, interlace=False, extra=b"", filt=0):
    """rows: h lists of w pixels, each a list of samples."""
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        if x0 >= w:
            continue
        for y in range(y0, h, dy):
            samples = [s for x in range(x0, w, dx) for s in rows[y][x]]
            raw += bytes([filt]) + pack(samples, depth)
    out = b"\x89PNG\r\n\x1a\n" + crafted.chunk(
        b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0,
                             1 if interlace else 0))
    return out + extra + crafted.chunk(
        b"IDAT", zlib.compress(bytes(raw), 9)) + crafted.chunk(b"IEND", b"")


def picture_files():
    rnd = random.Random(11)

    def rows(w, h, channels, top):
        return [[[rnd.randrange(top + 1) for _ in range(channels)]
                 for _ in range(w)] for _ in range(h)]

    files = {}
    for depth in (1, 2, 4, 8, 16):
        files[f"png-grey-{depth}"] = png(5, 3, depth, 0,
                                         rows(5, 3, 1, (1 << depth) - 1))
    files["png-grey-2-trns"] = png(
        6, 2, 2, 0, rows(6, 2, 1, 3), extra=crafted.chunk(b"tRNS", b"\0\1"))
    files["png-rgb-8"] = png(4, 3, 8, 2, rows(4, 3, 3, 255))
    files["png-rgb-16-trns"] = png(
        3, 2, 16, 2, rows(3, 2, 3, 3),
        extra=crafted.chunk(b"tRNS", struct.pack(">HHH", 1, 2, 3)))
    plte = crafted.chunk(b"PLTE", bytes(rnd.randrange(256) for _ in range(12)))
    for depth in (1, 2, 4, 8):
        files[f"png-palette-{depth}"] = png(
            7, 2, depth, 3, rows(7, 2, 1, min(3, (1 << depth) - 1)),
            extra=plte + crafted.chunk(b"tRNS", b"\x00\x80"))
    files["png-grey-alpha"] = png(3, 3, 8, 4, rows(3, 3, 2, 255))
    files["png-rgba-paeth"] = png(4, 4, 8, 6, rows(4, 4, 4, 255), filt=4)
    files["png-rgba-interlaced"] = png(9, 9, 8, 6, rows(9, 9, 4, 255),
                                       interlace=True)
    files["png-grey-1-interlaced"] = png(11, 5, 1, 0, rows(11, 5, 1, 1),
                                         interlace=True)
    files["png-cut"] = files["png-rgb-8"][:-20]

    level = crafted.photo_level
    for comps, name in ((1, "grey"), (3, "colour"), (4, "cmyk")):
        head, data = crafted.baseline(
            24, 16, lambda x, y, c: (level(x, y) + 40 * c) % 256, comps)
        files[f"jpeg-{name}"] = head + data + b"\xFF\xD9"
    head, data = crafted.baseline_grey(24, 16, level)
    files["jpeg-cut"] = head + data[:len(data) // 2]
    files["jpeg-cut-by-eoi"] = head + data[:len(data) // 2] + b"\xFF\xD9"
    files["jpeg-no-scan-data"] = head + b"\xFF\xD9"
    files["jpeg-progressive"] = crafted.jpeg_scan_bomb(16, 16, 2)

    files["pbm-plain"] = b"P1\n# a comment\n3 2\n1 0 1\n0 1 0\n"
    files["pgm-plain"] = b"P2 2 2 15\n0 5 10 15\n"
    files["ppm-plain"] = b"P3 2 1 255\n255 0 0 0 0 255\n"
    files["pbm-raw"] = b"P4\n9 2\n\xAA\x80\x55\x00"
    files["pgm-raw"] = b"P5\n3 1\n255\n\x00\x80\xff"
    files["pgm-raw-16"] = b"P5 2 1 65535\n\x00\x01\xff\xff"
    files["ppm-raw"] = b"P6 2 1 255\n\xff\x00\x00\x00\xff\x00"
    for depth, tupl in ((1, "GRAYSCALE"), (2, "GRAYSCALE_ALPHA"), (3, "RGB"),
                        (4, "RGB_ALPHA")):
        files[f"pam-{depth}"] = (
            f"P7\nWIDTH 2\nHEIGHT 1\nDEPTH {depth}\nMAXVAL 255\n"
            f"TUPLTYPE {tupl}\nENDHDR\n").encode() + bytes(
                rnd.randrange(256) for _ in range(2 * depth))
    return files


def gif_files():
    img = crafted.lzw([0, 1, 1, 0, 2, 3] * 4, 2)
    pal = b"\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff"
    still = (b"GIF89a" + struct.pack("<HHBBB", 6, 4, 0x81, 0, 0) + pal +
             crafted.image(0, 0, 6, 4, img) + b"\x3B")
    anim = (b"GIF89a" + struct.pack("<HHBBB", 8, 6, 0x81, 0, 0) + pal +
            b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x02\x00\x00" +
            b"\x21\xF9\x04\x05\x0a\x00\x03\x00" +
            crafted.image(1, 1, 6, 4, img) +
            b"\x21\xF9\x04\x08\x05\x00\x00\x00" +
            crafted.image(0, 0, 6, 4, img) + b"\x3B")
    return {"gif-still": still, "gif-animation": anim,
            "gif-cut": anim[:-12]}


if __name__ == "__main__":
    pictures = picture_files()
    for name, data in pictures.items():
        write("picture", name, data)
    for k, (name, data) in enumerate(
            sorted(list(pictures.items()) + list(gif_files().items()))):
        # Vary the options over the seeds: interlace, no-optimize, colours.
        write("encode_file", name, bytes([(k * 37) & 0xFF]) + data)
