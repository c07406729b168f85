#!/usr/bin/env python3
"""Writes files that claim far more than their bytes hold, one per kind of
picture or GIF the tool reads, for measuring what each costs a whole run.

    tests/tool/crafted.py DIR

Each file is made here from nothing (no picture library): JPEGs by a tiny
encoder of flat 8x8 blocks, PNGs with zlib, GIFs with a plain LZW
encoder. tests/tool/crafted_costs.sh runs zoq-gif on each. The allocation
tests (alloc_test.cpp) build small versions of the same files themselves.
"""
import os
import random
import struct
import sys
import zlib

# --- JPEG -------------------------------------------------------------------


def marker(code, payload=b""):
    return bytes([0xFF, code]) + struct.pack(">H", len(payload) + 2) + payload


def huffman_codes(bits, values):
    """The canonical codes of a DHT table: symbol -> (code, length)."""
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class Bits:
    """Entropy-coded data, MSB first, 0xFF stuffed, padded with 1 bits."""

    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, length):
        self.acc = (self.acc << length) | (value & ((1 << length) - 1))
        self.n += length
        while self.n >= 8:
            self.n -= 8
            b = (self.acc >> self.n) & 0xFF
            self.out.append(b)
            if b == 0xFF:
                self.out.append(0)
        self.acc &= (1 << self.n) - 1

    def done(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


# The usual DC table (categories 0 to 11).
DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALUES = list(range(12))


def dht(table_class, index, bits, values):
    return marker(0xC4, bytes([table_class << 4 | index]) + bytes(bits) +
                  bytes(values))


def jpeg_head(w, h, progressive, components=1):
    dqt = marker(0xDB, b"\x00" + b"\x01" * 64)  # every step 1
    sof = marker(0xC2 if progressive else 0xC0,
                 struct.pack(">BHHB", 8, h, w, components) +
                 b"".join(bytes([c + 1, 0x11, 0]) for c in range(components)))
    return b"\xFF\xD8" + dqt + sof


def sos(ss, se, ah_al, tables=0x00, components=(1,)):
    return marker(0xDA, bytes([len(components)]) +
                  b"".join(bytes([c, tables]) for c in components) +
                  bytes([ss, se, ah_al]))


def put_value(bits, codes, v):
    size = abs(v).bit_length()
    code, length = codes[size]
    bits.put(code, length)
    if size:
        bits.put(v if v >= 0 else v + (1 << size) - 1, size)


def baseline(w, h, level, components=1):
    """A baseline JPEG of flat blocks, block (x, y) of component c at
    level(x, y, c): grey, or 3 or 4 components (read as YCbCr, CMYK)."""
    ac_bits = [1] + [0] * 15  # one code, "0": end of block
    dc = huffman_codes(DC_BITS, DC_VALUES)
    ac = huffman_codes(ac_bits, [0x00])
    bits, last = Bits(), [0] * components
    for by in range((h + 7) // 8):
        for bx in range((w + 7) // 8):
            for c in range(components):
                v = 8 * (level(bx, by, c) - 128)
                put_value(bits, dc, v - last[c])
                last[c] = v
                bits.put(*ac[0x00])
    head = (jpeg_head(w, h, False, components) +
            dht(0, 0, DC_BITS, DC_VALUES) + dht(1, 0, ac_bits, [0x00]) +
            sos(0, 63, 0, components=range(1, components + 1)))
    return head, bits.done()


def baseline_grey(w, h, level):
    return baseline(w, h, lambda x, y, c: level(x, y))


def photo_level(bx, by):
    return (bx * 7 + by * 13 + (bx * by) % 61) % 256


def jpeg_cut_by_eoi(w=640, h=480, keep=1 / 3):
    """A whole picture's scan cut to a third and ended by EOI."""
    head, data = baseline_grey(w, h, photo_level)
    return head + data[:int(len(data) * keep)] + b"\xFF\xD9"


def jpeg_without_scan_data(w=16384, h=16384):
    head, _ = baseline_grey(8, 8, photo_level)
    head = head.replace(struct.pack(">HH", 8, 8), struct.pack(">HH", h, w), 1)
    return head + b"\xFF\xD9"


def jpeg_scan_bomb(w, h, scans):
    """A progressive grey JPEG: one DC scan of flat blocks (a bit each),
    then `scans` AC scans of nothing but end-of-band runs, each a few
    hundred bytes that make the decoder visit every block again."""
    blocks = ((w + 7) // 8) * ((h + 7) // 8)
    dc_bits = [1] + [0] * 15  # category 0 only, code "0"
    # End-of-band runs: 0xE0 (runs of 2^14 to 2^15-1) gets the 1-bit code.
    run_values = [0xE0] + [r << 4 for r in range(14)]
    run_bits = [1, 0, 0, 0, 14] + [0] * 11
    runs = huffman_codes(run_bits, run_values)
    dc = Bits()
    for _ in range(blocks):
        dc.put(0, 1)
    ac = Bits()
    left = blocks
    while left:
        n = min(left, 32767)
        r = n.bit_length() - 1
        ac.put(*runs[r << 4])
        ac.put(n - (1 << r), r)
        left -= n
    ac_data = ac.done()
    out = (jpeg_head(w, h, True) + dht(0, 0, dc_bits, [0]) +
           dht(1, 0, run_bits, run_values) + sos(0, 0, 0) + dc.done())
    for _ in range(scans):
        out += sos(1, 63, 0) + ac_data
    return out + b"\xFF\xD9"


# --- PNG --------------------------------------------------------------------


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(
        ">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(w, h, depth, colour, interlace, idat, trns=None):
    out = b"\x89PNG\r\n\x1a\n" + chunk(
        b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def png_zero_rows(w, h, depth):
    row = 1 + (w * depth + 7) // 8
    return zlib.compress(bytes(row * h), 9)


# --- GIF --------------------------------------------------------------------


def lzw(pixels, size):
    """Image data of `pixels`: code size byte, sub-blocks, terminator."""
    clear, eoi = 1 << size, (1 << size) + 1
    table, next_free, width = {}, eoi + 1, size + 1
    codes = [(clear, width)]
    w = None
    for p in pixels:
        if w is None:
            w = p
            continue
        if (w, p) in table:
            w = table[(w, p)]
            continue
        codes.append((w, width))
        if next_free < 4096:
            table[(w, p)] = next_free
            next_free += 1
            if next_free > (1 << width) and width < 12:
                width += 1
        else:
            codes.append((clear, width))
            table, next_free, width = {}, eoi + 1, size + 1
        w = p
    codes.append((w, width))
    codes.append((eoi, width))
    acc = n = 0
    data = bytearray()
    for c, bits in codes:
        acc |= c << n
        n += bits
        while n >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        data.append(acc & 0xFF)
    out = bytearray([size])
    for i in range(0, len(data), 255):
        out += bytes([len(data[i:i + 255])]) + data[i:i + 255]
    return bytes(out) + b"\x00"


def screen(w, h, table=True):
    return b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 if table else 0, 0,
                                   0) + (b"\x00\x00\x00\xff\xff\xff"
                                         if table else b"")


def image(left, top, w, h, data):
    return b"\x2C" + struct.pack("<HHHHB", left, top, w, h, 0) + data


def control(disposal):
    return b"\x21\xF9\x04" + bytes([disposal << 2, 0, 0, 0, 0])


def gif_still_on_huge_screen():
    return screen(16384, 16384) + image(0, 0, 1, 1, lzw([1], 2)) + b"\x3B"


def gif_disposals_of_undrawn_frames(side=4096, frames=1600):
    # A column drawn on every row, then frames too large for a host array
    # whose "restore to background" covers the whole screen.
    out = screen(side, side) + image(0, 0, 1, side, lzw([1] * side, 2))
    undrawn = control(2) + image(0, 0, 65535, 65535, lzw([0], 2))
    return out + undrawn * frames + b"\x3B"


def gif_one_long_extension(sub_blocks=(1 << 24)):
    return (screen(1, 1) + b"\x21\x42" + b"\x01x" * sub_blocks + b"\x00" +
            image(0, 0, 1, 1, lzw([0], 2)) + b"\x3B")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(17)
    files = {
        "pbm-header-at-end.pbm": b"P4 8 8",
        "pbm-4096-header-at-end.pbm": b"P4 4096 4096",
        "jpeg-cut-by-eoi.jpg": jpeg_cut_by_eoi(),
        "jpeg-no-scan-data.jpg": jpeg_without_scan_data(),
        "jpeg-1600-scans.jpg": jpeg_scan_bomb(16384, 16384, 1600),
        "jpeg-900-scans.jpg": jpeg_scan_bomb(8192, 4096, 900),
        "png-1bit-trns.png": png(16384, 16384, 1, 0, 0,
                                 png_zero_rows(16384, 16384, 1), b"\x00\x00"),
        "png-interlaced-random.png": png(16384, 16384, 1, 0, 1,
                                         rng.randbytes(34600), b"\x00\x00"),
        "png-wide.png": png(1000000, 268, 1, 0, 0,
                            png_zero_rows(1000000, 268, 1)),
        "gif-still-huge-screen.gif": gif_still_on_huge_screen(),
        "gif-undrawn-disposals.gif": gif_disposals_of_undrawn_frames(),
        "gif-long-extension.gif": gif_one_long_extension(),
        "small.pgm": b"P5\n2 2\n255\n\x00\x40\x80\xff",
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
