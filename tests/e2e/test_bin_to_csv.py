"""Converting a ".bin" to its ".csv", as a user runs it."""

import os
import struct
import sys
import unittest

import binfile
from harness import EMULATOR, XFSZ_ACTIONS, ConverterTest, limited_run

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

CONVERTING = "Converting to csv..."
NAME_LINE = "en-US.bin : english(us)"

# The worked example, byte for byte.
WORKED_EXAMPLE = bytes.fromhex("".join([
    "58 45 54 4C  04 00 00 00  01 00 00 00  02 01 00 00",
    "06 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00",
    "03 00 00 00 00 00 00 00  10 00 00 00 00 00 00 00",
    "0C 00 00 00 00 00 00 00  20 00 00 00 00 00 00 00",
    "01 00 00 00 00 00 00 00  40 00 00 00 00 00 00 00",
    "03 00 00 00 00 00 00 00  50 00 00 00 00 00 00 00",
    "65 00 6E 00 2D 00 55 00  53 00 00 00 00 00 00 00",
    "65 00 6E 00 00 00 00 00  00 00 00 00 00 00 00 00",
    "65 00 6E 00 67 00 6C 00  69 00 73 00 68 00 28 00",
    "75 00 73 00 29 00 00 00  00 00 00 00 00 00 00 00",
    "2C 01 00 00 01 00 00 00  00 00 00 00 00 00 00 00",
    "00 00 48 00 69 00 00 00  00 00 00 00 00 00 00 00",
]).replace(" ", ""))

WORKED_EXAMPLE_CSV = (b"#1\r\n#258\r\n#en-US\r\n#en\r\n#english(us)\r\n"
                      b"LocalizedTextId,Text\r\n\"300\",\"Hi\"\r\n")

HEAD_CSV = (b"#1\r\n#0\r\n#en-US\r\n#en\r\n#english(us)\r\n"
            b"LocalizedTextId,Text\r\n")


def patched(data, offset, fmt, value):
    """`data` with the little-endian `value` stored at `offset`."""
    data = bytearray(data)
    struct.pack_into("<" + fmt, data, offset, value)
    return bytes(data)


class BinToCsvTest(ConverterTest):
    def convert(self, data, name="x.bin"):
        self.write(name, data)
        return self.run_converter(name)

    def assertConverted(self, run, csv, name_line=NAME_LINE,
                        output="en-US.csv"):
        self.assertEqual(run.lines, [CONVERTING, name_line])
        self.assertEqual(run.code, 0)
        self.assertEqual(self.read(output), csv)

    def assertNothingWritten(self, before=("x.bin",)):
        self.assertEqual(self.files(), sorted(before))

    def test_worked_example(self):
        self.assertEqual(len(WORKED_EXAMPLE), 192)
        self.assertEqual(binfile.worked_example(), WORKED_EXAMPLE)
        run = self.convert(WORKED_EXAMPLE)
        self.assertConverted(run, WORKED_EXAMPLE_CSV)
        self.assertEqual(self.files(), ["en-US.csv", "x.bin"])

    def test_file_without_entries(self):
        data = binfile.layout()
        self.assertEqual(len(data), 176)
        self.assertConverted(self.convert(data), HEAD_CSV)

    def test_odd_and_even_counts(self):
        texts = [(5, "Hello"), (7, ""), (12, 'Say "hi", then leave'),
                 (2147483648, "big id")]
        lines = [b'"5","Hello"\r\n', b'"7",""\r\n',
                 b'"12","Say "hi", then leave"\r\n',
                 b'"2147483648","big id"\r\n']
        for count in range(5):
            with self.subTest(count=count):
                data = binfile.layout(entries=texts[:count])
                self.assertConverted(self.convert(data),
                                     HEAD_CSV + b"".join(lines[:count]))

    def test_ids_and_offsets_taken_as_they_come(self):
        # Repeated ids, any order, two records on one text, empty texts.
        store = b"\0\0" + binfile.utf16("one") + b"\0\0"
        index = struct.pack("<6I", 9, 1, 3, 0, 9, 1)
        data = binfile.pad16(
            binfile.header(entry_count=3, store_ptr=64 + 32) +
            binfile.slot("en-US", 16) + binfile.slot("en", 16) +
            binfile.slot("english(us)", 32) + index + bytes(8) + store)
        self.assertConverted(self.convert(data), HEAD_CSV +
                             b'"9","one"\r\n"3",""\r\n"9","one"\r\n')

    def test_pointers_place_things_anywhere(self):
        # Store first, then the index, then the names in reverse order, all
        # at odd places; every slot and length left out.
        store = b"\0\0" + binfile.utf16("first") + b"\0\0" + \
            binfile.utf16("second") + b"\0\0"
        index = struct.pack("<4I", 20, 7, 10, 1)
        data = bytearray(store + b"\x07" + index + b"\x07")
        index_ptr = len(store) + 1
        long_ptr = len(data)
        data += binfile.utf16("Langer Name") + b"\0\0"
        short_ptr = len(data)
        data += binfile.utf16("de") + b"\0\0"
        tag_ptr = len(data)
        data += binfile.utf16("de-DE") + b"\0\0"
        data = binfile.header(tag=2, tag_len=0, tag_ptr=tag_ptr,
                              short_len=0, short_ptr=short_ptr, long_len=0,
                              long_ptr=long_ptr, entry_count=2,
                              index_ptr=index_ptr, store_ptr=0) + data
        run = self.convert(bytes(data))
        self.assertConverted(
            run, b"#2\r\n#0\r\n#de-DE\r\n#de\r\n#Langer Name\r\n"
            b"LocalizedTextId,Text\r\n\"20\",\"second\"\r\n"
            b"\"10\",\"first\"\r\n",
            name_line="de-DE.bin : Langer Name", output="de-DE.csv")

    def test_magic_version_and_lengths_are_ignored(self):
        data = binfile.layout(entries=[(1, "a"), (2, "bc")])
        expected = HEAD_CSV + b'"1","a"\r\n"2","bc"\r\n'
        for offset, fmt, value in [(0, "I", 0), (0, "4s", b"LTEX"),
                                   (4, "I", 3), (16, "Q", 99),
                                   (32, "Q", 0), (48, "Q", 2**64 - 1),
                                   (80, "Q", 12345)]:
            with self.subTest(offset=offset, value=value):
                run = self.convert(patched(data, offset, fmt, value))
                self.assertConverted(run, expected)

    def test_names_run_to_their_zero_unit_past_their_slots(self):
        # A LongName of 16 units fills its slot and runs on into the index:
        # the id 0x0041 0x0042 ("AB") and then the offset 1.
        data = binfile.layout(entries=[(0x00420041, "x")])
        data = data[:128] + binfile.utf16("sixteen units!!!") + data[160:]
        run = self.convert(data)
        self.assertConverted(
            run, HEAD_CSV.replace(b"english(us)", b"sixteen units!!!AB\x01") +
            b'"4325441","x"\r\n',
            name_line="en-US.bin : sixteen units!!!AB\x01")

    def test_surrogates(self):
        cases = [
            (b"\x3D\xD8\x00\xDE", "\U0001F600".encode()),
            (b"\x00\xDC\x41\x00", b"\xEF\xBF\xBDA"),
            (b"\x3D\xD8\x41\x00", b"\xEF\xBF\xBDA"),
            (b"\x3D\xD8", b"\xEF\xBF\xBD"),
            (b"\x3D\xD8\x3D\xD8\x00\xDE", b"\xEF\xBF\xBD\xF0\x9F\x98\x80"),
            (b"\x41\x00\x00\x41", "A\u4100".encode()),
        ]
        for units, utf8 in cases:
            with self.subTest(units=units.hex()):
                run = self.convert(binfile.layout(entries=[(1, units)]))
                self.assertConverted(run, HEAD_CSV + b'"1","' + utf8 +
                                     b'"\r\n')

    def test_entry_count_is_its_low_half_as_signed(self):
        data = binfile.layout(entries=[(1, "a"), (2, "b"), (3, "c")])
        lines = HEAD_CSV + b'"1","a"\r\n"2","b"\r\n"3","c"\r\n'
        for count, expected in [(2**32 + 3, lines), (2**32 - 1, HEAD_CSV),
                                (2**31, HEAD_CSV), (2**32, HEAD_CSV)]:
            with self.subTest(count=count):
                run = self.convert(patched(data, 64, "Q", count))
                self.assertConverted(run, expected)

    def test_text_offset_is_doubled_in_32_bits(self):
        data = binfile.layout(entries=[(1, "Hi")])
        run = self.convert(patched(data, 164, "I", 2**31 + 1))
        self.assertConverted(run, HEAD_CSV + b'"1","Hi"\r\n')
        run = self.convert(patched(data, 164, "I", 2**31 + 2))
        self.assertConverted(run, HEAD_CSV + b'"1","i"\r\n')

    def test_damaged_files_write_nothing(self):
        data = WORKED_EXAMPLE
        name = [CONVERTING, NAME_LINE]
        cases = [
            ("inside the header", data[:40], [CONVERTING],
             '"x.bin": the file ends inside the header: it is 40 bytes '
             'long, the header needs 96.'),
            ("inside a name", data[:100], [CONVERTING],
             '"x.bin": TagName starts at offset 96 and runs past the end of '
             'the file at offset 100 without a zero unit.'),
            ("inside a record", data[:164], name,
             '"x.bin": the index record of entry 1 starts at offset 160 and '
             'runs past the end of the file at offset 164.'),
            ("inside a text", data[:182], name,
             '"x.bin": the text of entry 1 (id 300) starts at offset 178 and '
             'runs past the end of the file at offset 182 without a zero '
             'unit.'),
            ("count beyond the file", patched(data, 64, "Q", 2**31 - 1),
             name,
             '"x.bin": the text of entry 3 (id 4718592) starts at offset '
             '386, past the end of the file at offset 192.'),
            ("text at 2^63", patched(data, 88, "Q", 2**63 - 96), name,
             '"x.bin": the text of entry 1 (id 300) would start at offset '
             '9223372036854775810, which is no valid position (2^63 or '
             'more).'),
            ("name pointer wraps below zero",
             patched(data, 40, "Q", 2**64 - 97), [CONVERTING],
             '"x.bin": ShortName would start at offset 18446744073709551615, '
             'which is no valid position (2^63 or more).'),
            ("index at 2^63 with no entries",
             patched(patched(data, 72, "Q", 2**63), 64, "Q", 0), name,
             '"x.bin": the entry index would start at offset '
             '9223372036854775904, which is no valid position (2^63 or '
             'more).'),
        ]
        for what, damaged, before, message in cases:
            with self.subTest(what):
                self.write("en-US.csv", b"old")
                run = self.convert(damaged)
                self.assertErrorExit(run, message, before)
                self.assertEqual(self.read("en-US.csv"), b"old")
                self.assertNothingWritten(["x.bin", "en-US.csv"])

    def test_tag_names_that_are_no_plain_file_name(self):
        os.mkdir(self.path("a"))
        for tag_name in ["a/b", "a\\b", "c:x", "/tmp", ":"]:
            with self.subTest(tag_name=tag_name):
                data = binfile.layout(tag_name=tag_name)
                run = self.convert(data)
                self.assertErrorExit(
                    run, 'TagName "' + tag_name + '" can\'t be used as a '
                    'file name: it may not hold \\, / or :.',
                    [CONVERTING, tag_name + ".bin : english(us)"])
                self.assertNothingWritten()

    def test_empty_tag_name_writes_dot_csv(self):
        run = self.convert(binfile.layout(tag_name=""))
        self.assertConverted(run, HEAD_CSV.replace(b"#en-US", b"#"),
                             name_line=".bin : english(us)", output=".csv")

    def test_texts_that_would_not_come_back_write_nothing(self):
        cases = [
            ("one\r\ntwo", "holds a line break (CR or LF)"),
            ("one\rtwo", "holds a line break (CR or LF)"),
            ("one\ntwo", "holds a line break (CR or LF)"),
            ('a","b', 'holds "," (quote, comma, quote)'),
            ('ends",', 'ends with ", (quote, comma)'),
        ]
        for text, why in cases:
            with self.subTest(text=text):
                self.write("en-US.csv", b"old")
                data = binfile.layout(entries=[(1, "ok"), (42, text)])
                run = self.convert(data)
                self.assertErrorExit(
                    run, '"x.bin": the text of entry 2 (id 42) ' + why +
                    ", which the csv can't carry unchanged, so nothing was "
                    "written.", [CONVERTING, NAME_LINE])
                self.assertEqual(self.read("en-US.csv"), b"old")

    def test_many_entries_on_all_cores_in_index_order(self):
        # Enough lines for many pieces written by several threads at once.
        entries = [((i * 2654435761) % 2**32,
                    "" if i % 9 == 0 else "t\u00e9xt \U0001F600 %d " % i * (i % 5))
                   for i in range(30000)]
        run = self.convert(binfile.layout(entries=entries))
        self.assertConverted(run, HEAD_CSV + b"".join(
            b'"%d","%s"\r\n' % (ident, text.encode())
            for ident, text in entries))

    def test_a_late_fault_in_a_large_file_leaves_nothing_behind(self):
        entries = [(i, "x" * 100) for i in range(20000)]
        entries.append((7, "late\nbreak"))
        self.write("en-US.csv", b"old")
        run = self.convert(binfile.layout(entries=entries))
        self.assertErrorExit(
            run, '"x.bin": the text of entry 20001 (id 7) holds a line break '
            "(CR or LF), which the csv can't carry unchanged, so nothing was "
            "written.", [CONVERTING, NAME_LINE])
        self.assertEqual(self.read("en-US.csv"), b"old")
        self.assertNothingWritten(["x.bin", "en-US.csv"])

    @unittest.skipIf(EMULATOR, "needs POSIX resource limits")
    def test_a_write_failing_half_way_leaves_the_old_csv(self):
        entries = [(i, "text %d " % i * 20) for i in range(20000)]
        self.write("x.bin", binfile.layout(entries=entries))
        for name, action in XFSZ_ACTIONS.items():
            with self.subTest(name):
                self.write("en-US.csv", b"old")
                run = limited_run(self, 1 << 21, action, "x.bin")
                self.assertErrorExit(
                    run, 'Cannot write "./en-US.csv": File too large.',
                    [CONVERTING, NAME_LINE])
                self.assertEqual(self.read("en-US.csv"), b"old")
                self.assertNothingWritten(["x.bin", "en-US.csv"])

    def test_texts_that_do_come_back_are_written_as_they_are(self):
        texts = [',"starts with comma, quote', 'a",b', '"', '""', 'x,"y',
                 '  spaces  ', "tab\tand\u0085next line\u2028sep", "{0}"]
        data = binfile.layout(entries=list(enumerate(texts)))
        run = self.convert(data)
        self.assertConverted(run, HEAD_CSV + b"".join(
            b'"%d","%s"\r\n' % (i, t.encode()) for i, t in enumerate(texts)))

    def test_names_with_line_breaks_write_nothing(self):
        for which, kwargs in [("ShortName", {"short_name": "e\n"}),
                              ("LongName", {"long_name": "english\r\n"})]:
            with self.subTest(which=which):
                self.write("en-US.csv", b"old")
                run = self.convert(binfile.layout(**kwargs))
                self.assertEqual(run.lines[-3],
                                 '"x.bin": ' + which + " holds a line break "
                                 "(CR or LF), which the csv can't carry "
                                 "unchanged, so nothing was written.")
                self.assertEqual(run.code, 1)
                self.assertEqual(self.read("en-US.csv"), b"old")

    def test_missing_input_and_folder(self):
        run = self.run_converter("missing.bin")
        self.assertErrorExit(run, 'Cannot read "missing.bin": no such file.',
                             [CONVERTING])
        os.mkdir(self.path("folder.bin"))
        run = self.run_converter("folder.bin")
        self.assertErrorExit(run, 'Cannot read "folder.bin": it is a folder.',
                             [CONVERTING])
        self.assertNothingWritten([])

    def test_output_that_cannot_be_written(self):
        os.mkdir(self.path("en-US.csv"))
        run = self.convert(WORKED_EXAMPLE)
        self.assertEqual(run.lines[:2], [CONVERTING, NAME_LINE])
        self.assertTrue(run.lines[2].startswith('Cannot write "./en-US.csv"'),
                        run.lines[2])
        self.assertEqual(run.code, 1)
        self.assertTrue(os.path.isdir(self.path("en-US.csv")))
        self.assertNothingWritten(["x.bin"])

    def test_writes_into_the_working_folder_and_replaces_whole(self):
        self.write("in/deep/x.bin", WORKED_EXAMPLE)
        self.write("en-US.csv", b"a much longer old file " * 100)
        run = self.run_converter(os.path.join("in", "deep", "x.bin"))
        self.assertConverted(run, WORKED_EXAMPLE_CSV)
        self.assertEqual(self.files(), ["en-US.csv", "in/deep/x.bin"])

    def test_sample(self):
        make = os.path.join(REPO, "samples", "make_sample.py")
        sys.path.insert(0, os.path.dirname(make))
        try:
            import make_sample
        finally:
            sys.path.pop(0)
        with open(os.path.join(REPO, "samples", "en-US.bin"), "rb") as f:
            shipped = f.read()
        self.assertEqual(shipped, make_sample.sample())
        self.assertEqual(len(shipped) % 16, 0)
        run = self.convert(shipped, "en-US.bin")
        self.assertConverted(run, (
            "#1\r\n#258\r\n#en-US\r\n#en\r\n#english(us)\r\n"
            "LocalizedTextId,Text\r\n"
            '"300","Hi"\r\n"301",""\r\n'
            '"302","Café crème brûlée"\r\n'
            '"303","Привет, мир"\r\n'
            '"304","你好，世界"\r\n'
            '"305","Smile \U0001F600 please"\r\n'
            '"306","Say "hi", then leave"\r\n').encode())


if __name__ == "__main__":
    unittest.main()
