"""The argument check, the dispatch by suffix and the error exit."""

import unittest

from harness import ARGUMENT_MESSAGE, EMULATOR, ConverterTest


class ArgumentTest(ConverterTest):
    def test_wrong_argument_count_is_an_error(self):
        for args in ([], ["a.bin", "b.csv"], ["a.bin", "x"]):
            with self.subTest(args=args):
                run = self.run_converter(*args)
                self.assertErrorExit(run, ARGUMENT_MESSAGE)
                self.assertEqual(self.files(), [])

    def test_path_with_neither_suffix_is_silent(self):
        for path in ["", "notes.txt", "x.BIN", "x.Bin", "x.CSV", "x.bin "]:
            with self.subTest(path=path):
                run = self.run_converter(path)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.code, 0)

    def test_redirected_output_has_no_colour_codes(self):
        run = self.run_converter()
        self.assertNotIn(b"\x1b", run.stdout)

    def test_exit_takes_only_the_first_line_of_input(self):
        # The prompt must not swallow more than one line; with several lines
        # waiting it still ends after the first.
        run = self.run_converter(stdin=b"first\nsecond\n")
        self.assertErrorExit(run, ARGUMENT_MESSAGE)

    def test_suffix_picks_the_direction(self):
        # Missing files: the direction shows in the first line printed.
        cases = {"x.csv.bin": "Converting to csv...",
                 "x.bin.csv": "Converting to bin...",
                 ".bin": "Converting to csv..."}
        for path, first in cases.items():
            with self.subTest(path=path):
                run = self.run_converter(path)
                self.assertEqual(run.lines[0], first)
                self.assertEqual(run.code, 1)


@unittest.skipIf(EMULATOR, "needs a POSIX terminal")
class TerminalTest(ConverterTest):
    def test_error_is_red_then_the_default_colour_on_a_terminal(self):
        # 39 restores only the terminal's own text colour: the user's shell
        # is not left bright white afterwards.
        code, out = self.run_on_terminal()
        self.assertEqual(code, 1)
        text = out.replace(b"\r\n", b"\n").decode()
        self.assertEqual(
            text,
            "\x1b[91m" + ARGUMENT_MESSAGE + "\n\x1b[39m\nPress Enter to exit.\n")


if __name__ == "__main__":
    unittest.main()
