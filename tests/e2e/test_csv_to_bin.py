"""The ".csv" to ".bin" direction, run as a user would."""

import os
import random
import stat
import struct
import unittest

from harness import (EMULATOR, XFSZ_ACTIONS, ConverterTest, limited_run,
                     shown_folder)

CONVERTING = "Converting to bin..."

HEADER = "#1\r\n#258\r\n#en-US\r\n#en\r\n#english(us)\r\nLocalizedTextId,Text\r\n"

# The 192-byte file of LanguageId 1, LanguageCode 258, en-US, en,
# english(us) and the one entry 300 "Hi".
WORKED_EXAMPLE = bytes.fromhex(
    "58 45 54 4C 04 00 00 00 01 00 00 00 02 01 00 00"
    "06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "03 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00"
    "0C 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00"
    "01 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00"
    "03 00 00 00 00 00 00 00 50 00 00 00 00 00 00 00"
    "65 00 6E 00 2D 00 55 00 53 00 00 00 00 00 00 00"
    "65 00 6E 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "65 00 6E 00 67 00 6C 00 69 00 73 00 68 00 28 00"
    "75 00 73 00 29 00 00 00 00 00 00 00 00 00 00 00"
    "2C 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 48 00 69 00 00 00 00 00 00 00 00 00 00 00")


def units(text):
    return len(text.encode("utf-16-le")) // 2


def expected_image(language_id, code, tag, short, long, entries):
    """The .bin of `entries` (id, text), built independently of the program."""
    count = len(entries)
    store_ptr = 64 + 16 * ((count + 1) // 2)
    store = bytearray(2)  # the leading empty string
    index = bytearray()
    for text_id, text in entries:
        offset = 0
        if text:
            offset = len(store) // 2
            store += text.encode("utf-16-le") + bytes(2)
        index += struct.pack("<II", text_id & 0xFFFFFFFF, offset)
    head = b"XETL" + struct.pack(
        "<III10Q", 4, language_id & 0xFFFFFFFF, code & 0xFFFFFFFF,
        units(tag) + 1, 0, units(short) + 1, 16, units(long) + 1, 32,
        count, 64, len(store) // 2 - 1, store_ptr)
    image = bytearray(head)
    for name, size in ((tag, 16), (short, 16), (long, 32)):
        image += name.encode("utf-16-le").ljust(size, b"\0")
    image += index.ljust(store_ptr - 64, b"\0") + store
    image += bytes(-len(image) % 16)
    return bytes(image)


class CsvToBinTest(ConverterTest):
    def real(self, *parts):
        # The program sees the working folder without symbolic links.
        # The program shows the folder in the platform's form, then "/out/".
        folder = os.path.join(os.path.realpath(self.dir), *parts[:-2])
        return shown_folder(folder) + "/" + "/".join(parts[-2:])

    def assertConverted(self, run, out_path):
        self.assertEqual(run.lines, [CONVERTING, "Writing to " + out_path,
                                     "Done :)"])
        self.assertEqual(run.code, 0)

    def test_expected_image_gives_the_worked_example(self):
        self.assertEqual(expected_image(1, 258, "en-US", "en", "english(us)",
                                        [(300, "Hi")]), WORKED_EXAMPLE)

    def test_worked_example(self):
        self.write("loc/en.csv", (HEADER + '"300","Hi"\r\n').encode())
        run = self.run_converter(self.path("loc", "en.csv"))
        self.assertConverted(run, self.real("loc", "out", "en-US.bin"))
        self.assertEqual(self.read("loc/out/en-US.bin"), WORKED_EXAMPLE)
        self.assertEqual(self.files(), ["loc/en.csv", "loc/out/en-US.bin"])

    def test_relative_path_shows_the_absolute_output_path(self):
        self.write("a/b/en.csv", (HEADER + '"300","Hi"').encode())
        run = self.run_converter("a/./b/../b/en.csv")
        self.assertConverted(run, self.real("a", "b", "out", "en-US.bin"))
        self.assertEqual(self.read("a/b/out/en-US.bin"), WORKED_EXAMPLE)

    def test_other_encodings_and_line_ends_give_the_same_file(self):
        text = (HEADER + '"300","Hi"\r\n').replace("\r\n", "\n")
        cases = {
            "utf-8 mark, LF": b"\xef\xbb\xbf" + text.encode(),
            "utf-16le, CR": b"\xff\xfe" + text.replace("\n", "\r")
            .encode("utf-16-le"),
            "utf-16be": b"\xfe\xff" + text.encode("utf-16-be"),
            "utf-32le": b"\xff\xfe\x00\x00" + text.encode("utf-32-le"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.write("en.csv", data)
                run = self.run_converter("en.csv")
                self.assertConverted(run, self.real("out", "en-US.bin"))
                self.assertEqual(self.read("out/en-US.bin"), WORKED_EXAMPLE)

    def test_many_entries_on_all_cores(self):
        # Enough lines for every core to take part; texts of every width.
        rng = random.Random(7)
        pieces = ["a", "Zz", " ", '"', ",", "\u00e9", "\u20ac", "\U0001F600",
                  "\u4e2d\u6587", "\t"]
        # Distinct 32-bit patterns, some of them written as negative numbers.
        ids = [p - 2**32 if p >= 2**31 and rng.random() < 0.5 else p
               for p in rng.sample(range(2**32), 40000)]
        entries, lines = [], []
        for i, text_id in enumerate(ids):
            while True:
                text = "".join(rng.choice(pieces)
                               for _ in range(rng.randrange(12)))
                line = '"%d","%s"' % (text_id, text)
                if len(line.split('","')) == 2:
                    break  # else the text holds the separator
            entries.append((text_id, text))
            lines.append(line)
            if i % 1000 == 0:
                lines.append("a line without the separator")
        csv = ("#-5\n#70000\n#de-DE\n#de\n#deutsch\nLocalizedTextId,Text\n"
               + "\n".join(lines))
        self.write("de.csv", csv.encode())
        run = self.run_converter("de.csv")
        self.assertConverted(run, self.real("out", "de-DE.bin"))
        self.assertEqual(self.read("out/de-DE.bin"),
                         expected_image(-5, 70000, "de-DE", "de", "deutsch",
                                        entries))

    def test_six_lines_give_a_file_without_entries(self):
        self.write("en.csv", HEADER.encode())
        run = self.run_converter("en.csv")
        self.assertConverted(run, self.real("out", "en-US.bin"))
        self.assertEqual(self.read("out/en-US.bin"),
                         expected_image(1, 258, "en-US", "en", "english(us)",
                                        []))

    def test_existing_output_is_replaced_whole(self):
        self.write("en.csv", (HEADER + '"300","Hi"\r\n').encode())
        self.write("out/en-US.bin", b"\xaa" * 5000)
        self.write("out/other.bin", b"kept")
        run = self.run_converter("en.csv")
        self.assertConverted(run, self.real("out", "en-US.bin"))
        self.assertEqual(self.read("out/en-US.bin"), WORKED_EXAMPLE)
        self.assertEqual(self.files(), ["en.csv", "out/en-US.bin",
                                        "out/other.bin"])

    def test_errors_create_nothing(self):
        cases = {
            "too few lines": ("#1\r\n#2\r\n#en-US\r\n#en\r\n#x\r\n",
                              "Wrong file format."),
            "bad header, first check wins": (
                "#x\r\n#x\r\n#\r\n#\r\n#\r\n\r\n",
                "LanguageId needs to be a valid number."),
            "tag with a folder": (
                HEADER.replace("en-US", "..\\ab"),
                "TagName may not hold \\, / or :. For example en-US, "
                "de-DE, etc."),
            "long name of 16": (
                HEADER.replace("english(us)", "abcdefghijklmnop"),
                "LongName may be at most 15 characters long. For example "
                "english(us)"),
            "duplicate": (HEADER + '"7","a"\r\n"1","b"\r\n"007","c"\r\n',
                          "Duplicate LocalizedTextId '7' found. Please "
                          "correct your localization file."),
            "same bits": (HEADER + '"-1","a"\r\n"4294967295","b"\r\n',
                          "Duplicate LocalizedTextId '4294967295' found. "
                          "Please correct your localization file."),
            "id no number": (HEADER + '"1","a"\r\n"abc","b"\r\n',
                             'Line 8: LocalizedTextId "abc" is not a valid '
                             'number.'),
            "text with the separator": (
                HEADER + '"1","a","b"\r\n',
                'Line 7: an entry line may hold "," only once, between the '
                'id and the text.'),
            "text with U+0000": (HEADER + '\r\n"1","a\0b"\r\n',
                                 "Line 8: the text may not hold the "
                                 "character U+0000."),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                self.write("en.csv", text.encode())
                run = self.run_converter("en.csv")
                self.assertErrorExit(run, message, before=[CONVERTING])
                self.assertEqual(self.files(), ["en.csv"])

    def test_missing_csv(self):
        run = self.run_converter("missing.csv")
        self.assertErrorExit(run, 'Cannot read "missing.csv": no such file.',
                             before=[CONVERTING])
        self.assertEqual(self.files(), [])

    def test_out_folder_that_cannot_be_made(self):
        self.write("en.csv", (HEADER + '"300","Hi"\r\n').encode())
        self.write("out", b"a file in the way")
        run = self.run_converter("en.csv")
        self.assertEqual(run.lines[0], CONVERTING)
        self.assertTrue(run.lines[1].startswith("Cannot create the folder"),
                        run.lines)
        self.assertNotIn("Writing to", run.stdout.decode())
        self.assertEqual(run.code, 1)
        self.assertEqual(self.read("out"), b"a file in the way")

    def test_output_path_taken_by_a_folder(self):
        self.write("en.csv", (HEADER + '"300","Hi"\r\n').encode())
        self.write("out/en-US.bin/inside", b"x")
        run = self.run_converter("en.csv")
        out_path = self.real("out", "en-US.bin")
        self.assertEqual(run.lines[:2], [CONVERTING, "Writing to " + out_path])
        self.assertTrue(run.lines[2].startswith('Cannot write "' + out_path),
                        run.lines)
        self.assertEqual(run.lines[3:], ["", "Press Enter to exit."])
        self.assertEqual(run.code, 1)
        self.assertEqual(self.files(), ["en.csv", "out/en-US.bin/inside"])

    @unittest.skipIf(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "root may write a read-only file")
    def test_output_that_cannot_be_written_is_left_alone(self):
        self.write("en.csv", (HEADER + '"300","Hi"\r\n').encode())
        target = self.write("out/en-US.bin", b"old")
        os.chmod(target, stat.S_IRUSR)
        run = self.run_converter("en.csv")
        out_path = self.real("out", "en-US.bin")
        self.assertEqual(run.lines[:2], [CONVERTING, "Writing to " + out_path])
        self.assertTrue(run.lines[2].startswith('Cannot write "' + out_path),
                        run.lines)
        self.assertEqual(run.code, 1)
        self.assertEqual(self.read("out/en-US.bin"), b"old")
        self.assertEqual(self.files(), ["en.csv", "out/en-US.bin"])

    @unittest.skipIf(EMULATOR, "needs POSIX resource limits")
    def test_a_write_failing_half_way_leaves_the_old_output(self):
        lines = ['"%d","%s"' % (i, "text %d " % i * 20) for i in range(20000)]
        self.write("en.csv", (HEADER + "\r\n".join(lines)).encode())
        out_path = self.real("out", "en-US.bin")
        for name, action in XFSZ_ACTIONS.items():
            with self.subTest(name):
                self.write("out/en-US.bin", b"old")
                run = limited_run(self, 1 << 20, action, "en.csv")
                self.assertErrorExit(
                    run, 'Cannot write "%s": File too large.' % out_path,
                    [CONVERTING, "Writing to " + out_path])
                self.assertEqual(self.read("out/en-US.bin"), b"old")
                self.assertEqual(self.files(), ["en.csv", "out/en-US.bin"])


@unittest.skipIf(EMULATOR, "needs a POSIX terminal")
class CsvToBinTerminalTest(ConverterTest):
    def test_writing_line_yellow_done_green_then_the_default_colour(self):
        self.write("en.csv", (HEADER + '"300","Hi"\r\n').encode())
        code, out = self.run_on_terminal("en.csv")
        self.assertEqual(code, 0)
        out_path = os.path.join(os.path.realpath(self.dir), "out", "en-US.bin")
        self.assertEqual(
            out.replace(b"\r\n", b"\n").decode(),
            "Converting to bin...\n\x1b[93mWriting to " + out_path +
            "\n\x1b[39m\x1b[92mDone :)\n\x1b[39m")


if __name__ == "__main__":
    unittest.main()
