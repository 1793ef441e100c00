#!/usr/bin/env python3
"""Packs PNG pictures into one Windows icon (.ico): make-ico.py OUT.ico IN.png...

Each picture is stored as it is (Windows Vista and later read PNG entries), its size read
from the PNG header; sizes of 256 are written as 0, as the format wants."""
import struct
import sys


def main(out, pictures):
    entries, blobs = [], []
    for path in pictures:
        data = open(path, "rb").read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            sys.exit(f"{path}: not a PNG")
        width, height = struct.unpack(">II", data[16:24])
        entries.append((width % 256, height % 256, data))
    offset = 6 + 16 * len(entries)
    header = struct.pack("<HHH", 0, 1, len(entries))
    directory = b""
    for width, height, data in entries:
        directory += struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + directory + b"".join(data for _, _, data in entries))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
