"""Paths reach the converter, and its messages, intact: outside ASCII, on
drives, and in the forms Windows takes as they are."""

import os
import shutil
import struct
import unittest

import binfile
from harness import EMULATOR, ERROR_TAIL, ConverterTest, shown_folder

# Latin accents, a script without Latin letters, and a character outside the
# Basic Multilingual Plane (a surrogate pair in UTF-16).
FOLDERS = ["Übersetzungen-éñ", "翻訳", "files \U0001F600"]
DIRECTIONS = {".bin": "Converting to csv...", ".csv": "Converting to bin..."}


class NonAsciiPathTest(ConverterTest):
    def assertPathReported(self, run, first, path):
        # The file is missing: the conversion starts and stops with an error
        # that names the path exactly as given.
        self.assertEqual(run.lines[0], first)
        self.assertIn('"' + path + '"', run.lines[1])
        self.assertEqual(run.lines[2:], ERROR_TAIL)
        self.assertEqual(run.code, 1)

    def test_absolute_path_arrives_intact(self):
        for folder in FOLDERS:
            os.makedirs(self.path(folder))
            for suffix, first in DIRECTIONS.items():
                with self.subTest(folder=folder, suffix=suffix):
                    path = self.path(folder, "dé-DE" + suffix)
                    run = self.run_converter(path)
                    self.assertPathReported(run, first, path)
        self.assertEqual(self.files(), [])

    def test_relative_path_from_a_non_ascii_working_folder(self):
        cwd = self.path("Arbeitsordner-ä")
        os.makedirs(os.path.join(cwd, "ö"))
        for suffix, first in DIRECTIONS.items():
            with self.subTest(suffix=suffix):
                path = "ö/ß" + suffix
                run = self.run_converter(path, cwd=cwd)
                self.assertPathReported(run, first, path)
        self.assertEqual(self.files(), [])


# A .csv as the converter writes it, with texts outside ASCII.
CSV = ("#2\r\n#7\r\n#de-DE\r\n#de\r\n#deutsch\r\nLocalizedTextId,Text\r\n"
       '"1","Grüße"\r\n"2","日本語 \U0001F600"\r\n"3",""\r\n')


class NonAsciiFolderConversionTest(ConverterTest):
    def test_converts_both_ways_in_non_ascii_folders(self):
        source = self.write(os.path.join(FOLDERS[0], FOLDERS[1], "de.csv"),
                            CSV.encode())
        folder = os.path.dirname(os.path.realpath(source))
        run = self.run_converter(source)
        self.assertEqual(run.lines, [
            "Converting to bin...",
            "Writing to " + shown_folder(folder) + "/out/de-DE.bin",
            "Done :)"])
        self.assertEqual(run.code, 0)
        # Back to .csv, from a working folder of its own.
        cwd = self.path(FOLDERS[2])
        os.makedirs(cwd)
        run = self.run_converter(os.path.join(folder, "out", "de-DE.bin"),
                                 cwd=cwd)
        self.assertEqual(run.lines, ["Converting to csv...",
                                     "de-DE.bin : deutsch"])
        self.assertEqual(run.code, 0)
        self.assertEqual(self.read(os.path.join(FOLDERS[2], "de-DE.csv")),
                         CSV.encode())


class LongTagNameTest(ConverterTest):
    """The output may have a name as long as the file system allows; the
    file it is written to first must not need a longer one."""

    def bin_named(self, tag_name):
        """A .bin whose TagName, too long for its slot, follows the file."""
        data = bytearray(binfile.layout(entries=[(300, "Hi")]))
        struct.pack_into("<Q", data, 24, len(data) - binfile.HEADER_SIZE)
        return bytes(data) + binfile.utf16(tag_name) + b"\0\0"

    def test_bin_to_csv_writes_only_the_csv(self):
        # 250 bytes in UTF-8 (82 units), and 255 bytes and units: the
        # longest name on Linux and on Windows.
        for tag_name in ["語" * 82, "n" * 251]:
            csv_name = tag_name + ".csv"
            with self.subTest(bytes=len(csv_name.encode())):
                self.write("x.bin", self.bin_named(tag_name))
                run = self.run_converter("x.bin")
                self.assertEqual(run.lines, ["Converting to csv...",
                                             tag_name + ".bin : english(us)"])
                self.assertEqual(run.code, 0)
                self.assertEqual(self.files(), sorted(["x.bin", csv_name]))
                self.assertEqual(
                    self.read(csv_name),
                    ("#1\r\n#0\r\n#" + tag_name + "\r\n#en\r\n"
                     "#english(us)\r\nLocalizedTextId,Text\r\n"
                     '"300","Hi"\r\n').encode())
                os.remove(self.path(csv_name))

    def test_csv_to_bin_leaves_only_the_bin_in_its_folder(self):
        # The longest TagName in bytes: 5 units, two of them surrogate pairs.
        tag_name = "\U0001F600\U00020000語"
        csv = ("#2\r\n#7\r\n#" + tag_name + "\r\n#de\r\n#deutsch\r\n"
               'LocalizedTextId,Text\r\n"1","Grüße"\r\n')
        source = self.write("x.csv", csv.encode())
        folder = os.path.dirname(os.path.realpath(source))
        run = self.run_converter(source)
        self.assertEqual(run.lines, [
            "Converting to bin...",
            "Writing to " + shown_folder(folder) + "/out/" + tag_name +
            ".bin",
            "Done :)"])
        self.assertEqual(run.code, 0)
        self.assertEqual(os.listdir(self.path("out")), [tag_name + ".bin"])
        self.assertEqual(
            self.read(os.path.join("out", tag_name + ".bin")),
            binfile.layout(tag=2, unk=7, tag_name=tag_name, short_name="de",
                           long_name="deutsch", entries=[(1, "Grüße")]))


@unittest.skipUnless(EMULATOR, "drive letters exist on Windows only")
class DriveTest(ConverterTest):
    """The output path as Windows shows it, on a drive mapped to the
    scratch folder."""

    def setUp(self):
        super().setUp()
        prefix = os.environ.get("WINEPREFIX",
                                os.path.expanduser("~/.wine"))
        self.drive = os.path.join(prefix, "dosdevices", "q:")
        if os.path.lexists(self.drive):
            self.skipTest("drive Q: is taken")
        os.symlink(self.dir, self.drive)
        self.addCleanup(os.remove, self.drive)

    def test_folder_and_root_folder(self):
        cases = {"Q:\\loc\\de.csv": "Q:\\loc/out/de-DE.bin",
                 "Q:/loc/./x/../de.csv": "Q:\\loc/out/de-DE.bin",
                 "Q:\\de.csv": "Q:\\/out/de-DE.bin",
                 "\\\\?\\Q:\\loc\\de.csv": "\\\\?\\Q:\\loc\\out\\de-DE.bin",
                 "\\\\?\\Q:\\de.csv": "\\\\?\\Q:\\out\\de-DE.bin"}
        self.write("loc/de.csv", CSV.encode())
        self.write("de.csv", CSV.encode())
        for path, shown in cases.items():
            with self.subTest(path=path):
                run = self.run_converter(path)
                self.assertEqual(run.lines, ["Converting to bin...",
                                             "Writing to " + shown,
                                             "Done :)"])
        self.assertEqual(self.files(), ["de.csv", "loc/de.csv",
                                        "loc/out/de-DE.bin", "out/de-DE.bin"])


@unittest.skipUnless(EMULATOR, "these forms exist on Windows only")
class TakenAsIsPathTest(ConverterTest):
    """A path in the form "\\\\?\\..." or "\\??\\..." reaches the file system
    as it is, without "/" as a separator; it is how a path past MAX_PATH is
    named."""

    def test_converts_as_its_plain_path_does(self):
        deep = os.path.join(*["a-folder-of-thirty-characters"] * 10)
        self.write(os.path.join(deep, "de.csv"), CSV.encode())
        folder = shown_folder(os.path.realpath(self.path(deep)))
        self.assertGreater(len(folder), 260)
        out = os.path.join(deep, "out")
        expected = None
        for prefix in ["", "\\\\?\\", "\\??\\"]:
            with self.subTest(prefix=prefix):
                run = self.run_converter(prefix + folder + "\\de.csv")
                shown = (prefix + folder + "\\out\\de-DE.bin" if prefix else
                         folder + "/out/de-DE.bin")
                self.assertEqual(run.lines, ["Converting to bin...",
                                             "Writing to " + shown,
                                             "Done :)"])
                self.assertEqual(run.code, 0)
                written = self.read(os.path.join(out, "de-DE.bin"))
                expected = expected or written
                self.assertEqual(written, expected)
                # Back to .csv (into the scratch folder: Wine starts a
                # program in a working folder past MAX_PATH elsewhere), the
                # .bin named in the same form.
                run = self.run_converter(
                    prefix + folder + "\\out\\de-DE.bin")
                self.assertEqual(run.lines, ["Converting to csv...",
                                             "de-DE.bin : deutsch"])
                self.assertEqual(self.read("de-DE.csv"), CSV.encode())
                # Each form makes out\ itself.
                shutil.rmtree(self.path(out))
                os.remove(self.path("de-DE.csv"))

    def test_messages_name_the_path_as_given(self):
        path = "\\\\?\\" + shown_folder(os.path.realpath(self.dir)) + \
            "\\dé-DE.csv"
        run = self.run_converter(path)
        self.assertErrorExit(run, 'Cannot read "' + path + '": no such file.',
                             before=["Converting to bin..."])


@unittest.skipUnless(EMULATOR, "Windows' own handling of links")
class LinkedTargetTest(ConverterTest):
    """An output that is a symbolic link is written through: the file its
    links end at is replaced, and the links stay. Wine shows a Unix
    symbolic link to a file as that file."""

    def test_writes_through_the_links(self):
        source = self.write("de.csv", CSV.encode())
        expected = binfile.layout(
            tag=2, unk=7, tag_name="de-DE", short_name="de",
            long_name="deutsch",
            entries=[(1, "Grüße"), (2, "日本語 \U0001F600"), (3, "")])
        out = self.path("out")
        chains = {"one link": {"de-DE.bin": "../real/de.bin"},
                  "two links": {"de-DE.bin": "next.bin",
                                "next.bin": "../real/de.bin"}}
        for name, links in chains.items():
            with self.subTest(name):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                self.write("real/de.bin", b"old")
                for link, to in links.items():
                    os.symlink(to, os.path.join(out, link))
                run = self.run_converter(source)
                self.assertEqual(run.lines, [
                    "Converting to bin...",
                    "Writing to " + shown_folder(os.path.realpath(self.dir)) +
                    "/out/de-DE.bin",
                    "Done :)"])
                self.assertEqual(run.code, 0)
                for link, to in links.items():
                    self.assertEqual(os.readlink(os.path.join(out, link)), to)
                self.assertEqual(self.read("real/de.bin"), expected)
                self.assertEqual(self.files(), sorted(
                    ["de.csv", "real/de.bin"] +
                    ["out/" + link for link in links]))


if __name__ == "__main__":
    unittest.main()
