#!/usr/bin/env python3
"""Writes the deliberately broken MATLAB files of this folder (run from anywhere).

Each file is a small hand-built Level 5 file, uncompressed so that its faults are plain:
  not_a_mat.mat           a text file with a .mat name
  short_header.mat        shorter than the 128-byte header
  wrong_version.mat       a header whose version is neither Level 5 nor 7.3
  truncated.mat           a valid file cut inside its second variable
  absurd_dimension.mat    a double array claiming 2147483647 x 2147483647 elements in 16 bytes
  deep_nesting.mat        records nested 40 levels deep
  bad_element.mat         a data element of type 1 where a variable should start
  overflow_dims.mat       dimensions whose product overflows 64 bits
  fieldless_records.mat   a structure array of 10^10 records without fields

Not written here: negative_dimension.mat (deep_nesting.mat with one dimension turned negative)
slow_fieldless_records.mat (millions of records without fields) and
damaged_before_empty_array.mat, found by fuzzing; and sontek_small.mat and nortek_feet.mat, small valid RiverSurveyor
Live-style exports written by Dulo (the fuzzer's seeds).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def header(version=0x0100):
    text = b"MATLAB 5.0 MAT-file, broken on purpose for Dulo's tests"
    return text.ljust(116, b" ") + b"\0" * 8 + struct.pack("<H", version) + b"IM"


def pad8(b):
    return b + b"\0" * (-len(b) % 8)


def element(dtype, payload):
    return struct.pack("<II", dtype, len(payload)) + pad8(payload)


def matrix(name, cls, dims, body):
    flags = element(6, struct.pack("<II", cls, 0))
    d = element(5, b"".join(struct.pack("<i", x) for x in dims))
    n = element(1, name.encode())
    content = flags + d + n + body
    return struct.pack("<II", 14, len(content)) + content


def double(name, values, dims=None):
    dims = dims or [1, len(values)]
    return matrix(name, 6, dims, element(9, b"".join(struct.pack("<d", v) for v in values)))


def record(name, fields):
    """fields: list of (field name, matrix bytes with empty name)."""
    width = 32
    names = b"".join(f.encode().ljust(width, b"\0") for f, _ in fields)
    body = struct.pack("<HHI", 5, 4, width) + element(1, names)
    body += b"".join(m for _, m in fields)
    return matrix(name, 2, [1, 1], body)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


good = header() + double("a", [1.0, 2.0, 3.0]) + double("b", [4.0, 5.0, 6.0, 7.0])
write("not_a_mat.mat", b"Sample #,Date/Time,Frequency (MHz)\n1,1/17/2025 4:44:16 PM,3MHz\n")
write("short_header.mat", header()[:100])
write("wrong_version.mat", header(0x0300) + double("a", [1.0]))
write("truncated.mat", good[: len(good) - 20])
write("absurd_dimension.mat",
      header() + double("a", [1.0, 2.0], dims=[2147483647, 2147483647]))
inner = double("", [1.0])
for level in range(40):
    inner = record("" if level < 39 else "deep", [("x", inner)])
write("deep_nesting.mat", header() + inner)
write("bad_element.mat", header() + element(1, b"not a variable"))
write("overflow_dims.mat",
      header() + double("a", [1.0], dims=[2147483647, 2147483647, 2147483647, 2147483647,
                                          2147483647, 2147483647, 2147483647, 2147483647]))
write("fieldless_records.mat",
      header() + matrix("many", 2, [100000, 100000], struct.pack("<HHI", 5, 4, 32) + element(1, b"")))
