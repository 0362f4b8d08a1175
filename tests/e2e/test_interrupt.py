"""Runs that end from outside: a signal (or on Windows a console event)
while the output is being written, and a reader of stdout that has gone
away. Neither may leave a temporary file or touch the old output; a closed
stdout may not end the run at all."""

import os
import re
import resource
import shutil
import signal
import subprocess
import time
import unittest

from harness import CONVERTER, EMULATOR, ConverterTest, Run, shown_folder

HEADER = "#1\r\n#0\r\n#en-US\r\n#en\r\n#english(us)\r\nLocalizedTextId,Text\r\n"


def big_csv(entries):
    """A csv of `entries` texts of 100 to 150 characters: tens of MiB, so
    that writing its output takes a while."""
    text = "Lorem ipsum dolor sit amet, caf\u00e9 \u65e5\u672c\u8a9e " * 4
    lines = ['"%d","%s%d"' % (i * 2654435761 % 2**32, text[:100 + i % 50], i)
             for i in range(entries)]
    return (HEADER + "\r\n".join(lines) + "\r\n").encode()


def temp_files(folder):
    return [name for name in os.listdir(folder)
            if name.startswith(".converter-")]


@unittest.skipIf(EMULATOR, "POSIX signals")
class SignalTest(ConverterTest):
    """SIGTERM, SIGINT (Ctrl+C), SIGHUP (a closed terminal) and SIGQUIT
    (Ctrl+\\) while the new file is being written: the process ends by the
    signal, the folder holds what it held before and the old target is
    unchanged."""

    SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)

    def start(self, arg, cwd, ignored=()):
        def as_from_a_terminal():
            # A test runner may have been started with these ignored; a
            # user's foreground run has them at their default.
            for sig in self.SIGNALS:
                signal.signal(sig, signal.SIG_IGN if sig in ignored
                              else signal.SIG_DFL)
            # SIGQUIT dumps core: none, so that none shows in the folder.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        return subprocess.Popen([CONVERTER, arg], cwd=cwd,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE,
                                preexec_fn=as_from_a_terminal)

    def stopped_while_writing(self, arg, cwd, folder, act, ignored=()):
        """Starts the conversion, stops it once its new file shows in
        `folder`, calls `act(pid)` and lets it go on. Returns the exit
        status, or None when the run got past its commit first."""
        proc = self.start(arg, cwd, ignored)
        temps = []
        while not temps and proc.poll() is None:
            temps = temp_files(folder)
        if not temps:
            proc.communicate(timeout=60)
            return None
        os.kill(proc.pid, signal.SIGSTOP)
        # Still there while stopped: `act` comes before the commit.
        writing = os.path.exists(os.path.join(folder, temps[0]))
        act(proc.pid)
        os.kill(proc.pid, signal.SIGCONT)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(err, b"")
        return proc.returncode if writing else None

    def signal_while_writing(self, arg, cwd, folder, sig, ignored=()):
        return self.stopped_while_writing(arg, cwd, folder,
                                          lambda pid: os.kill(pid, sig),
                                          ignored)

    def each_direction(self):
        """(argument, working folder, output folder, target) for csv to bin
        and bin to csv, each with an old target in place; the inputs grow
        until one takes long enough to be caught writing."""
        for entries in (200000, 400000, 800000):
            csv_dir, bin_dir = self.path("c%d" % entries), self.path(
                "b%d" % entries)
            os.makedirs(os.path.join(csv_dir, "out"))
            os.makedirs(bin_dir)
            with open(os.path.join(csv_dir, "en.csv"), "wb") as f:
                f.write(big_csv(entries))
            done = subprocess.run([CONVERTER, "en.csv"], cwd=csv_dir,
                                  stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, timeout=120)
            self.assertEqual(done.returncode, 0)
            os.replace(os.path.join(csv_dir, "out", "en-US.bin"),
                       os.path.join(bin_dir, "x.bin"))
            yield [("en.csv", csv_dir, os.path.join(csv_dir, "out"),
                    os.path.join(csv_dir, "out", "en-US.bin")),
                   ("x.bin", bin_dir, bin_dir,
                    os.path.join(bin_dir, "en-US.csv"))]

    def test_a_signal_while_writing_leaves_the_folder_as_it_was(self):
        cases = [(arg, sig) for arg in ("en.csv", "x.bin")
                 for sig in self.SIGNALS]
        for directions in self.each_direction():
            for arg, cwd, folder, target in directions:
                for sig in [s for a, s in cases if a == arg]:
                    with open(target, "wb") as f:
                        f.write(b"old")
                    before = sorted(os.listdir(folder))
                    code = self.signal_while_writing(arg, cwd, folder, sig)
                    where = "%s, %s" % (arg, signal.Signals(sig).name)
                    if code is None:  # too quick: the output is the new one
                        continue
                    self.assertEqual(code, -sig, where)
                    self.assertEqual(sorted(os.listdir(folder)), before,
                                     where)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"old", where)
                    cases.remove((arg, sig))
            if not cases:
                return
        self.fail("never caught writing: %s" % cases)

    def test_an_input_cut_short_while_writing_changes_nothing(self):
        """The input emptied while the output is written, as an editor
        saving in place or a generator run again would: the run had read it
        whole before, and ends with the whole output of what it read."""
        left = ["en.csv", "x.bin"]
        for directions in self.each_direction():
            (csv_arg, csv_cwd, _, _), (bin_arg, bin_cwd, _, _) = directions
            with open(os.path.join(bin_cwd, bin_arg), "rb") as f:
                want = {csv_arg: f.read()}
            with open(os.path.join(csv_cwd, csv_arg), "rb") as f:
                want[bin_arg] = f.read()
            for arg, cwd, folder, target in directions:
                if arg not in left:
                    continue
                with open(target, "wb") as f:
                    f.write(b"old")
                before = sorted(os.listdir(folder))
                code = self.stopped_while_writing(
                    arg, cwd, folder,
                    lambda pid: os.truncate(os.path.join(cwd, arg), 0))
                if code is None:  # too quick: nothing was cut short
                    continue
                self.assertEqual(code, 0, arg)
                self.assertEqual(sorted(os.listdir(folder)), before, arg)
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == want[arg], arg)
                left.remove(arg)
            if not left:
                return
        self.fail("never caught writing: %s" % left)

    def test_an_ignored_hangup_leaves_the_run_going(self):
        """Started with SIGHUP ignored (nohup), the run carries on when the
        terminal closes, and writes its output."""
        for directions in self.each_direction():
            arg, cwd, folder, target = directions[0]
            with open(target, "wb") as f:
                f.write(b"old")
            code = self.signal_while_writing(arg, cwd, folder, signal.SIGHUP,
                                             ignored=(signal.SIGHUP,))
            if code is None:
                continue
            self.assertEqual(code, 0)
            self.assertEqual(temp_files(folder), [])
            with open(target, "rb") as f:
                self.assertEqual(f.read(4), b"XETL")
            return
        self.fail("never caught writing")


@unittest.skipIf(EMULATOR, "strace follows Linux system calls")
class SyncBeforeRenameTest(ConverterTest):
    """A power loss must leave the old output or the new one, whole: the new
    file's data reaches the device (fdatasync) before the rename makes it
    the output. Seen in the system calls the run makes."""

    def test_the_new_file_is_synced_before_it_is_renamed(self):
        self.assertTrue(shutil.which("strace"), "strace is not installed")
        self.write("c/en.csv", big_csv(100))
        env = dict(os.environ)
        # LeakSanitizer can't look for leaks in a process that is traced.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        for arg, cwd, target in (("en.csv", self.path("c"), "en-US.bin"),
                                 ("en-US.bin", self.path("c", "out"),
                                  "en-US.csv")):
            with self.subTest(arg):
                log = self.path("strace.log")
                done = subprocess.run(
                    ["strace", "-f", "-y", "-o", log, "-e",
                     "trace=fdatasync,fsync,rename,renameat,renameat2",
                     CONVERTER, arg], cwd=cwd, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, env=env, timeout=60)
                self.assertEqual(done.returncode, 0)
                with open(log) as f:
                    calls = f.read()
                os.remove(log)
                renamed = re.findall(
                    r'rename\w*\(.*"([^"]*/)?(\.converter-[0-9a-f]+\.tmp)", '
                    r'.*"([^"]*/)?' + re.escape(target) + r'"', calls)
                self.assertEqual(len(renamed), 1, calls)
                temp = renamed[0][1]
                rename_at = calls.index(temp + '", ')
                synced = re.search(r"f(data)?sync\(\d+<[^>]*/" +
                                   re.escape(temp) + r">\) = 0", calls)
                self.assertTrue(synced and synced.start() < rename_at, calls)


@unittest.skipUnless(EMULATOR, "Windows console events, under Wine")
class WindowsInterruptTest(ConverterTest):
    """Wine turns SIGINT to the program's process into CTRL_C_EVENT, the
    event of Ctrl+C in a Windows console (and has no way to send the
    program Ctrl+Break or the closing of its console). The program is
    stopped as soon as its temporary file appears, so that the event comes
    while it writes."""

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
            while not temp_files(self.path("out")):
                if proc.poll() is not None or time.monotonic() > deadline:
                    proc.communicate(timeout=60)
                    return None
            os.kill(proc.pid, signal.SIGSTOP)
            writing = bool(temp_files(self.path("out")))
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
        for entries in (200000, 400000, 800000):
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


class ClosedOutputTest(ConverterTest):
    def test_a_closed_stdout_does_not_end_the_run(self):
        """`converter x | head -n 1`: the reader is gone before the first
        line; the conversion still runs to its end and exits 0."""
        csv = big_csv(1000)
        self.write("c/en.csv", csv)
        for arg, cwd, target in (("en.csv", self.path("c"), "c/out/en-US.bin"),
                                 ("en-US.bin", self.path("c", "out"),
                                  "c/out/en-US.csv")):
            with self.subTest(arg):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    done = subprocess.run(EMULATOR + [CONVERTER, arg], cwd=cwd,
                                          stdin=subprocess.DEVNULL,
                                          stdout=writer,
                                          stderr=subprocess.PIPE, timeout=60)
                finally:
                    os.close(writer)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr, b"")
                self.assertTrue(os.path.exists(self.path(target)))
        self.assertEqual(self.read("c/out/en-US.csv"), csv)
        self.assertEqual(self.read("c/out/en-US.bin")[:4], b"XETL")


if __name__ == "__main__":
    unittest.main()
