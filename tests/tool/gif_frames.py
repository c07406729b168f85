#!/usr/bin/env python3
"""Frames of GIFs as independent decoders show them, compared pixel by pixel.

  gif_frames.py pillow GIF FRAME.pam...   Pillow's frames of GIF against
                                          the PAM/PPM files, in order
  gif_frames.py pams A_DIR B_DIR          the PAM files of two folders, in
                                          name order (e.g. ImageMagick's
                                          coalesced frames against ours)

Two pixels are the same when both are transparent, or when both are
opaque with the same colour. Exit 0: the same frames; 1: they differ (the
first difference is printed); 2: usage or unreadable files; 77: Pillow is
not installed.
"""
import os
import re
import sys


def read_pnm(path):
    """(width, height, RGBA bytes) of a PAM (RGB, RGB_ALPHA, GRAYSCALE,
    GRAYSCALE_ALPHA) or a P6/P5 file of maxval 255."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"P7\n"):
        end = data.index(b"ENDHDR\n") + 7
        fields = {}
        for line in data[3:end].decode("ascii").splitlines():
            parts = line.split()
            if len(parts) == 2:
                fields[parts[0]] = parts[1]
        w, h, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
        if int(fields.get("MAXVAL", "255")) != 255:
            raise ValueError(path + ": maxval is not 255")
        body = data[end:end + w * h * depth]
    else:
        m = re.match(rb"P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not m or int(m.group(4)) != 255:
            raise ValueError(path + ": not a PAM or 8-bit PPM/PGM")
        w, h = int(m.group(2)), int(m.group(3))
        depth = 3 if m.group(1) == b"6" else 1
        body = data[m.end():m.end() + w * h * depth]
    if len(body) != w * h * depth:
        raise ValueError(path + ": cut short")
    out = bytearray(w * h * 4)
    if depth == 4:
        out[:] = body
    else:
        out[3::4] = b"\xff" * (w * h)
        if depth == 2:
            out[3::4] = body[1::2]
        for c in range(3):
            out[c::4] = body[c::depth] if depth >= 3 else body[0::depth]
    return w, h, bytes(out)


def normalised(w, h, rgba):
    """The pixels with every transparent one made 0, 0, 0, 0."""
    try:
        from PIL import Image
    except ImportError:
        out = bytearray(rgba)
        for p in range(3, len(out), 4):
            if out[p] == 0:
                out[p - 3:p] = b"\0\0\0"
        return bytes(out)
    im = Image.frombytes("RGBA", (w, h), rgba)
    clear = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    mask = im.getchannel("A").point(lambda v: 255 if v else 0)
    return Image.composite(im, clear, mask).tobytes()


def first_difference(w, h, a, b):
    """Index and the two pixels of the first pixel that differs, or None."""
    if a == b:
        return None
    a, b = normalised(w, h, a), normalised(w, h, b)
    if a == b:
        return None
    for p in range(len(a) // 4):
        x, y = a[p * 4:p * 4 + 4], b[p * 4:p * 4 + 4]
        if x == y or (x[3] == 0 and y[3] == 0):
            continue
        return (p % w, p // w, tuple(x), tuple(y))
    return None


def compare(label_a, frames_a, label_b, frames_b):
    if len(frames_a) != len(frames_b):
        print(f"{label_a} has {len(frames_a)} frames, {label_b} {len(frames_b)}")
        return 1
    for i, ((wa, ha, a), (wb, hb, b)) in enumerate(zip(frames_a, frames_b)):
        if (wa, ha) != (wb, hb):
            print(f"frame {i}: {label_a} is {wa}x{ha}, {label_b} {wb}x{hb}")
            return 1
        d = first_difference(wa, ha, a, b)
        if d:
            x, y, pa, pb = d
            print(f"frame {i}: pixel {x},{y} is {pa} in {label_a}, {pb} in {label_b}")
            return 1
    return 0


def pillow_frames(path):
    from PIL import Image, ImageSequence
    frames = []
    with Image.open(path) as im:
        for frame in ImageSequence.Iterator(im):
            rgba = frame.convert("RGBA")
            frames.append((rgba.width, rgba.height, rgba.tobytes()))
    return frames


def pams_of(folder):
    names = sorted(n for n in os.listdir(folder) if n.endswith((".pam", ".ppm", ".pgm")))
    return [read_pnm(os.path.join(folder, n)) for n in names]


def main(argv):
    if len(argv) >= 3 and argv[1] == "pillow":
        try:
            import PIL  # noqa: F401
        except ImportError:
            print("Pillow (Debian package python3-pil) is not installed")
            return 77
        try:
            ours = [read_pnm(p) for p in argv[3:]]
            theirs = pillow_frames(argv[2])
        except (OSError, ValueError) as e:
            print(e)
            return 2
        return compare("Pillow", theirs, "ours", ours)
    if len(argv) == 4 and argv[1] == "pams":
        try:
            a, b = pams_of(argv[2]), pams_of(argv[3])
        except (OSError, ValueError) as e:
            print(e)
            return 2
        return compare(argv[2], a, argv[3], b)
    print(__doc__.strip())
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
