"""The program on a terminal, as a user sees it: the colour of each line,
text in any script, and the wait for Enter after an error.

On Linux the terminal is a pseudo-terminal; under Wine the same
pseudo-terminal becomes a Windows console, so the console calls (wide text,
text attributes, line input) are the ones under test.
"""

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time
import unittest

from harness import ARGUMENT_MESSAGE, CONVERTER, EMULATOR, ConverterTest

# Bright red (12) and bright white (15) as a terminal shows them.
COLOURS = {"91": "red", "97": "white"}
# After a coloured line the program sets white (15): the Windows console's
# usual look, which Wine's console shows as bright white; a POSIX terminal
# goes back to its own default colour.
AFTER_COLOUR = "white" if EMULATOR else None
TOKEN = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z])|(\n)|(\r)|([^\x1b\r\n]+)")
SGR = re.compile(rb"\x1b\[([0-9;]*)m")


def coloured_lines(raw):
    """The screen's lines, each with the colour of its first character.

    Cursor movements and other sequences that do not colour text are
    dropped; None is the terminal's own colour.
    """
    lines, text, colour, first = [], "", None, None
    for match in TOKEN.finditer(raw.decode("utf-8")):
        params, final, newline, _, chars = match.groups()
        if final == "m":
            for code in (params or "0").split(";"):
                if code in ("", "0", "39"):
                    colour = None
                elif code in COLOURS:
                    colour = COLOURS[code]
        elif newline:
            lines.append((text, first))
            text, first = "", None
        elif chars:
            if not text:
                first = colour
            text += chars
    return lines


class Terminal:
    """Runs the program on a pseudo-terminal wide enough that no line wraps."""

    def __init__(self, args, cwd):
        self.leader, follower = pty.openpty()
        fcntl.ioctl(follower, termios.TIOCSWINSZ,
                    struct.pack("HHHH", 50, 250, 0, 0))
        self.proc = subprocess.Popen(
            EMULATOR + [CONVERTER, *args], stdin=follower, stdout=follower,
            stderr=subprocess.DEVNULL, cwd=cwd)
        os.close(follower)
        self.output = b""

    def read_until(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.output and time.monotonic() < deadline:
            if not self._read(0.2):
                break
        return text in self.output

    def type(self, data):
        os.write(self.leader, data)

    def finish(self, timeout=60):
        """Reads until the program has ended; its exit code."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self._read(0.2) or self.proc.poll() is not None:
                break
        while self._read(0.2):
            pass
        os.close(self.leader)
        return self.proc.wait(timeout=max(1, deadline - time.monotonic()))

    def _read(self, wait):
        """Reads what is there; False once the terminal is closed."""
        ready, _, _ = select.select([self.leader], [], [], wait)
        if not ready:
            return self.proc.poll() is None
        try:
            chunk = os.read(self.leader, 4096)
        except OSError:  # every writer has closed its side
            return False
        self.output += chunk
        return bool(chunk)


class ConsoleTest(ConverterTest):
    def run_on_terminal(self, *args):
        """Runs until the prompt, checks that the program waits, then types
        Enter; the coloured lines up to the prompt, the exit code and all
        that the terminal received."""
        terminal = Terminal(args, self.dir)
        self.addCleanup(lambda: terminal.proc.poll() is None and
                        terminal.proc.kill())
        self.assertTrue(terminal.read_until(b"Press Enter to exit."),
                        terminal.output)
        time.sleep(0.5)
        self.assertIsNone(terminal.proc.poll(), "ended without waiting")
        terminal.type(b"ignored\r")
        code = terminal.finish()
        lines = coloured_lines(terminal.output)
        prompt = [text for text, _ in lines].index("Press Enter to exit.")
        return lines[:prompt + 1], code, terminal.output

    def assertErrorScreen(self, lines, output, before, message):
        # Lines before the message keep the terminal's colour; the empty
        # line has no text whose colour could show.
        self.assertEqual(lines[:len(before)], [(t, None) for t in before])
        self.assertEqual(lines[len(before):],
                         [(message, "red"), ("", None),
                          ("Press Enter to exit.", AFTER_COLOUR)])
        if not EMULATOR:
            # Exactly red, then the default text colour (39: the background
            # and other attributes stay), and nothing after it: the user's
            # shell gets its terminal back as it was.
            self.assertEqual(SGR.findall(output), [b"91", b"39"])

    def test_error_is_red_then_the_usual_colour_and_waits_for_enter(self):
        lines, code, output = self.run_on_terminal()
        self.assertErrorScreen(lines, output, [], ARGUMENT_MESSAGE)
        self.assertEqual(code, 1)

    def test_text_in_any_script_shows_intact(self):
        # A missing file: the error names the path exactly as given.
        os.mkdir(self.path("Übersetzung"))
        path = os.path.join("Übersetzung", "日本語-ñ.csv")
        lines, code, output = self.run_on_terminal(path)
        self.assertEqual(len(lines), 4, lines)
        self.assertIn('"' + path + '"', lines[1][0])
        self.assertErrorScreen(lines, output, ["Converting to bin..."],
                               lines[1][0])
        self.assertEqual(code, 1)


if __name__ == "__main__":
    unittest.main()
