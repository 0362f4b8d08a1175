"""A run interrupted while it writes its output leaves the folder as it was:
no temporary file, an old output unchanged, exit code 1."""

import os
import signal
import subprocess
import time
import unittest

from harness import CONVERTER, EMULATOR, ConverterTest, Run, shown_folder

HEADER = "#1\r\n#0\r\n#en-US\r\n#en\r\n#english(us)\r\nLocalizedTextId,Text\r\n"


def big_csv(entries):
    """A csv whose .bin takes a while to write: about 500 bytes of it per
    entry."""
    text = "Wörter und Sätze, lang genug. " * 8
    return (HEADER + "".join('"%d","%s %d"\r\n' % (i, text, i)
                             for i in range(entries))).encode()


@unittest.skipUnless(EMULATOR, "Windows console events, under Wine")
class WindowsInterruptTest(ConverterTest):
    """Wine turns SIGINT to the program's process into CTRL_C_EVENT, the
    event of Ctrl+C in a Windows console (and has no way to send the
    program Ctrl+Break or the closing of its console). The program is
    stopped as soon as its temporary file appears, so that the event comes
    while it writes."""

    def temporary_files(self):
        return [name for name in os.listdir(self.path("out"))
                if name.startswith(".converter-")]

    def interrupt_while_writing(self):
        """Converts en.csv and interrupts the run while its temporary file
        exists. Returns the run, or None when the run got past writing
        before it could be stopped."""
        proc = subprocess.Popen(EMULATOR + [CONVERTER, "en.csv"],
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, cwd=self.dir)
        try:
            deadline = time.monotonic() + 60
            while not self.temporary_files():
                if proc.poll() is not None or time.monotonic() > deadline:
                    proc.communicate(timeout=60)
                    return None
            os.kill(proc.pid, signal.SIGSTOP)
            writing = bool(self.temporary_files())
            os.kill(proc.pid, signal.SIGINT)
            os.kill(proc.pid, signal.SIGCONT)
            stdout, _ = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if not writing:
            return None
        return Run(subprocess.CompletedProcess(proc.args, proc.returncode,
                                               stdout))

    def test_ctrl_c_while_writing_leaves_the_old_output(self):
        old = b"the old output, which must survive"
        # The handler waits for a commit under way: when the event came that
        # late, the run is tried again with more to write.
        for entries in (200_000, 400_000, 800_000):
            self.write("out/en-US.bin", old)
            self.write("en.csv", big_csv(entries))
            run = self.interrupt_while_writing()
            if run is not None and self.read("out/en-US.bin") == old:
                break
        else:
            self.fail("the run was never interrupted while it wrote")
        self.assertEqual(self.files(), ["en.csv", "out/en-US.bin"])
        # Stopped where it was: no error message, no "Done".
        self.assertEqual(run.lines, [
            "Converting to bin...",
            "Writing to " + shown_folder(os.path.realpath(self.dir)) +
            "/out/en-US.bin"])
        self.assertEqual(run.code, 1)


if __name__ == "__main__":
    unittest.main()
