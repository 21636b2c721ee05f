#!/usr/bin/env python3
"""Fills image_size and image_crc of the application descriptor in a linked image.

The image is the raw binary written to flash from the application's first byte (objcopy -O binary
of the linked program): the vector table, the descriptor at offset 0x160, code, constants and the
initial values of initialised data. image_size is the file's length; image_crc is the CRC-64/WE of
the whole image computed with image_crc as zero and image_size already in place.

usage: postlink.py IMAGE [--check]
  --check   verify the descriptor instead of filling it (exit status 1 when it does not hold)
"""
import struct
import sys

DESCRIPTOR_OFFSET = 0x160
MAGIC = 0x5E4415146FC0C4C7
SIGNATURE = b"APDesc00"
CRC_OFFSET = DESCRIPTOR_OFFSET + 16
SIZE_OFFSET = DESCRIPTOR_OFFSET + 24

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
    if len(image) < DESCRIPTOR_OFFSET + 64:
        return "the image is too short to hold the descriptor"
    magic, signature = struct.unpack_from("<Q8s", image, DESCRIPTOR_OFFSET)
    if magic != MAGIC or signature != SIGNATURE:
        return "no application descriptor at offset 0x160"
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
