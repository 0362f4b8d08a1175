"""Runs the built converter as a user would, in a scratch folder."""

import os
import pty
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

CONVERTER = os.environ.get("CONVERTER", "")
EMULATOR = shlex.split(os.environ.get("CONVERTER_EMULATOR", ""))

ERROR_TAIL = ["", "Press Enter to exit."]
ARGUMENT_MESSAGE = ("Only one parameter is allowed. Please drag n drop your "
                    "csv or bin file to start the conversation.")


def shown_folder(path):
    """An absolute folder as the program prints it.

    Under Wine the Unix root is drive Z: and the program sees full paths in
    Windows form: /tmp/a becomes Z:\\tmp\\a.
    """
    if EMULATOR:
        return "Z:" + path.replace("/", "\\")
    return path


class Run:
    def __init__(self, completed):
        self.code = completed.returncode
        self.stdout = completed.stdout
        # Lines as the user reads them, whatever the platform's line end.
        self.lines = completed.stdout.decode("utf-8").replace(
            "\r\n", "\n").split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()


# What a file-size limit's signal does in the converter's parent: ignored
# (as Python's own children get it), or the default, which ends the process
# (as from a shell's `ulimit -f`).
XFSZ_ACTIONS = {"SIGXFSZ ignored": signal.SIG_IGN,
                "SIGXFSZ at its default": signal.SIG_DFL}


def limited_run(test, limit, xfsz_action, *args):
    """Runs the converter with files capped at `limit` bytes, so writing the
    output fails part of the way, and SIGXFSZ set to `xfsz_action`."""
    def cap():
        signal.signal(signal.SIGXFSZ, xfsz_action)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    completed = subprocess.run([CONVERTER, *args], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               cwd=test.dir, preexec_fn=cap, timeout=60)
    return Run(completed)


class ConverterTest(unittest.TestCase):
    """Each test gets a fresh scratch folder as its working folder."""

    def setUp(self):
        if not CONVERTER:
            self.fail("CONVERTER is not set; run the tests through ctest")
        self.dir = tempfile.mkdtemp(prefix="converter-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        return full

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_converter(self, *args, stdin=b"", cwd=None, timeout=60):
        completed = subprocess.run(
            EMULATOR + [CONVERTER, *args], input=stdin,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            cwd=cwd or self.dir, timeout=timeout)
        # A sanitizer build reports on stderr; the converter itself never
        # writes there, so any report fails the test.
        for marker in (b"Sanitizer", b"runtime error:"):
            self.assertNotIn(marker, completed.stderr,
                             completed.stderr.decode("utf-8", "replace"))
        return Run(completed)

    def run_on_terminal(self, *args):
        """Runs the program with stdout on a pseudo-terminal and stdin at its
        end; returns (exit code, everything the terminal received)."""
        leader, follower = pty.openpty()
        proc = subprocess.Popen(EMULATOR + [CONVERTER, *args],
                                stdin=subprocess.DEVNULL, stdout=follower,
                                stderr=subprocess.DEVNULL, cwd=self.dir)
        os.close(follower)
        out = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal closed with the program
                break
            if not chunk:
                break
            out += chunk
        os.close(leader)
        return proc.wait(timeout=60), out

    def assertErrorExit(self, run, message, before=()):
        """The error exit: any lines before, the message, the prompt; code 1."""
        self.assertEqual(run.lines, [*before, message, *ERROR_TAIL])
        self.assertEqual(run.code, 1)

    def files(self):
        """Every file under the scratch folder, as relative paths."""
        found = []
        for root, _, names in os.walk(self.dir):
            for name in names:
                found.append(os.path.relpath(os.path.join(root, name),
                                             self.dir))
        return sorted(found)
