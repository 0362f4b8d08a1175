#!/usr/bin/env python3
"""Writes samples/en-US.bin: English with a few texts in other scripts.

Laid out byte for byte as the converter writes a ".bin", so converting it to
csv and back gives the same file. Run from anywhere:
    python3 samples/make_sample.py
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import binfile  # noqa: E402

ENTRIES = [
    (300, "Hi"),
    (301, ""),
    (302, "Café crème brûlée"),
    (303, "Привет, мир"),
    (304, "你好，世界"),
    (305, "Smile \U0001F600 please"),
    (306, 'Say "hi", then leave'),
]


def sample():
    return binfile.layout(tag=1, unk=258, tag_name="en-US", short_name="en",
                          long_name="english(us)", entries=ENTRIES)


def main():
    path = os.path.join(HERE, "en-US.bin")
    with open(path, "wb") as f:
        f.write(sample())
    print("Wrote", path)


if __name__ == "__main__":
    main()
