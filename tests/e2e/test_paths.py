"""Paths outside ASCII reach the converter, and its messages, intact."""

import os
import unittest

from harness import ERROR_TAIL, ConverterTest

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


if __name__ == "__main__":
    unittest.main()
