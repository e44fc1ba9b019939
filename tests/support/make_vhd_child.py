#!/usr/bin/env python3
"""Turns an empty dynamic VHD into a differencing disk of PARENT_VHD.

qemu-img makes no differencing VHDs, so the tests make one from an empty
dynamic disk of the parent's size: disk type 4 in both footer copies, and in
the dynamic header the parent's unique id and the parent's name as stored
(NAME, which need not be the parent's actual file: a disk whose parent is
missing is made that way). Every block of the child is unallocated, so all
its bytes are read from the parent.

usage: make_vhd_child.py CHILD_VHD PARENT_VHD NAME
"""
import struct
import sys


def checksum(block, field):
    data = bytearray(block)
    data[field:field + 4] = b"\0\0\0\0"
    return struct.pack(">I", ~sum(data) & 0xFFFFFFFF)


def main():
    child_path, parent_path, name = sys.argv[1:4]
    with open(parent_path, "rb") as f:
        parent_footer = f.read(512)
    parent_id = parent_footer[68:84]
    with open(child_path, "r+b") as f:
        image = bytearray(f.read())
        footer = bytearray(image[:512])
        assert footer[:8] == b"conectix", "not a dynamic VHD"
        footer[60:64] = struct.pack(">I", 4)
        footer[64:68] = checksum(footer, 64)
        image[:512] = footer
        image[-512:] = footer
        header_at = struct.unpack(">Q", footer[16:24])[0]
        header = bytearray(image[header_at:header_at + 1024])
        assert header[:8] == b"cxsparse", "no dynamic header"
        header[40:56] = parent_id
        header[64:576] = name.encode("utf-16-be").ljust(512, b"\0")
        header[36:40] = checksum(header, 36)
        image[header_at:header_at + 1024] = header
        f.seek(0)
        f.write(image)


if __name__ == "__main__":
    main()
