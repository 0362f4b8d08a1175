"""Lays out the bytes of ".bin" localisation files for fixtures.

`layout` builds a file exactly as the converter's own writer lays it out:
header, the three name slots (16, 16 and 32 bytes), the entry index padded
to 16 bytes, the name store (one empty string, then every non-empty text
with its zero unit, in index order) and zero bytes up to a multiple of 16.
`header` and `utf16` are the pieces for files laid out any other way.
"""

import struct

HEADER_SIZE = 96
MAGIC = b"XETL"
VERSION = 4


def utf16(text):
    """UTF-16LE code units of `text`; lone surrogates pass through. Bytes
    are taken as units already."""
    if isinstance(text, bytes):
        return text
    return text.encode("utf-16-le", "surrogatepass")


def units(text):
    return len(utf16(text)) // 2


def header(*, magic=MAGIC, version=VERSION, tag=1, unk=0, tag_len=6,
           tag_ptr=0, short_len=3, short_ptr=16, long_len=12, long_ptr=32,
           entry_count=0, index_ptr=64, store_len=0, store_ptr=64):
    """The 96 header bytes; `tag` may be negative (stored as its 32 bits)."""
    return (magic + struct.pack("<II", version, tag & 0xFFFFFFFF) +
            struct.pack("<I", unk & 0xFFFFFFFF) +
            struct.pack("<10Q", tag_len, tag_ptr, short_len, short_ptr,
                        long_len, long_ptr, entry_count, index_ptr,
                        store_len, store_ptr))


def slot(name, size):
    data = utf16(name)
    assert len(data) <= size, "name too long for its slot"
    return data + bytes(size - len(data))


def pad16(data):
    return data + bytes(-len(data) % 16)


def layout(*, tag=1, unk=0, tag_name="en-US", short_name="en",
           long_name="english(us)", entries=()):
    """A whole file as the writer lays it out; `entries` is a list of
    (text id, text) pairs in index order."""
    count = len(entries)
    store_ptr = 64 + 8 * count + (8 * count) % 16
    store = bytearray(b"\0\0")
    index = bytearray()
    for text_id, text in entries:
        data = utf16(text)
        offset = len(store) // 2 if data else 0
        if data:
            store += data + b"\0\0"
        index += struct.pack("<II", text_id & 0xFFFFFFFF, offset)
    index += bytes(store_ptr - 64 - len(index))
    head = header(tag=tag, unk=unk, tag_len=units(tag_name) + 1,
                  short_len=units(short_name) + 1,
                  long_len=units(long_name) + 1, entry_count=count,
                  store_len=len(store) // 2 - 1, store_ptr=store_ptr)
    return pad16(head + slot(tag_name, 16) + slot(short_name, 16) +
                 slot(long_name, 32) + bytes(index) + bytes(store))


# The worked example: LanguageId 1, LanguageCode 258, en-US, en,
# english(us), and the one entry 300 "Hi"; 192 bytes.
def worked_example():
    return layout(unk=258, entries=[(300, "Hi")])
