#!/usr/bin/env python3
"""Fills image_size and image_crc of the application descriptor in a linked image.

The image is the raw binary written to flash from the application's first byte (objcopy -O binary
of the linked program): the vector table, the descriptor after it, code, constants and the
initial values of initialised data. image_size is the file's length; image_crc is the CRC-64/WE of
the whole image computed with image_crc as zero and image_size already in place. Where the
descriptor and its fields lie comes from platform/image_layout.h.

usage: postlink.py IMAGE [--check]
  --check   verify the descriptor instead of filling it (exit status 1 when it does not hold)
"""
import os
import re
import struct
import sys

LAYOUT_HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                             "platform", "include", "platform", "image_layout.h")


def read_image_layout(path=LAYOUT_HEADER):
    """The constants of the image layout header: name -> value (a number, or bytes for a string)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    layout = {m.group(1): int(m.group(2), 0)
              for m in re.finditer(r"^constexpr uint(?:32|64)_t ([A-Z_]+) = (0x[0-9A-Fa-f]+|[0-9]+)U;", text, re.M)}
    layout.update({m.group(1): m.group(2).encode("ascii")
                   for m in re.finditer(r'^constexpr char ([A-Z_]+)\[\] = "([^"]*)";', text, re.M)})
    return layout


LAYOUT = read_image_layout()
DESCRIPTOR_OFFSET = LAYOUT["IMAGE_DESCRIPTOR_OFFSET"]
DESCRIPTOR_SIZE = LAYOUT["IMAGE_DESCRIPTOR_SIZE"]
MAGIC = LAYOUT["IMAGE_DESCRIPTOR_MAGIC"]
SIGNATURE = LAYOUT["IMAGE_DESCRIPTOR_SIGNATURE"]
CRC_OFFSET = DESCRIPTOR_OFFSET + LAYOUT["IMAGE_DESCRIPTOR_CRC_FIELD"]
SIZE_OFFSET = DESCRIPTOR_OFFSET + LAYOUT["IMAGE_DESCRIPTOR_SIZE_FIELD"]

POLY = 0x42F0E1EBA9EA3693
MASK64 = 0xFFFFFFFFFFFFFFFF


def crc64_we(data):
    crc = MASK64
    for byte in data:
        crc ^= byte << 56
        for _ in range(8):
            crc = ((crc << 1) ^ POLY) & MASK64 if crc & (1 << 63) else (crc << 1) & MASK64
    return crc ^ MASK64


def image_crc(image):
    zeroed = bytearray(image)
    zeroed[CRC_OFFSET:CRC_OFFSET + 8] = bytes(8)
    return crc64_we(zeroed)


def check_descriptor(image):
    if len(image) < DESCRIPTOR_OFFSET + DESCRIPTOR_SIZE:
        return "the image is too short to hold the descriptor"
    magic, signature = struct.unpack_from("<Q8s", image, DESCRIPTOR_OFFSET)
    if magic != MAGIC or signature != SIGNATURE:
        return "no application descriptor at offset 0x%x" % DESCRIPTOR_OFFSET
    return None


def fill(image):
    struct.pack_into("<I", image, SIZE_OFFSET, len(image))
    struct.pack_into("<Q", image, CRC_OFFSET, image_crc(image))


def verify(image):
    size = struct.unpack_from("<I", image, SIZE_OFFSET)[0]
    crc = struct.unpack_from("<Q", image, CRC_OFFSET)[0]
    return size == len(image) and crc == image_crc(image)


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--check"):
        sys.stderr.write(__doc__)
        return 2
    path = argv[1]
    with open(path, "rb") as f:
        image = bytearray(f.read())
    problem = check_descriptor(image)
    if problem:
        sys.stderr.write("postlink: %s: %s\n" % (path, problem))
        return 1
    if len(argv) == 3:
        ok = verify(image)
        if not ok:
            sys.stderr.write("postlink: %s: image_size or image_crc does not match the image\n" % path)
        return 0 if ok else 1
    fill(image)
    with open(path, "wb") as f:
        f.write(image)
    print("postlink: %s: image_size %d, image_crc 0x%016x" % (path, len(image), struct.unpack_from("<Q", image, CRC_OFFSET)[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
