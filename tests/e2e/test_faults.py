"""Faults from outside: permissions, hostile files, huge lines, and names
that try to steer the output elsewhere. Each must end with a clear error,
exit code 1, nothing created and an existing output untouched."""

import os
import resource
import shutil
import stat
import subprocess
import tempfile
import unittest

import binfile
from harness import CONVERTER, EMULATOR, ERROR_TAIL, ConverterTest, Run

HEADER = "#1\r\n#0\r\n#en-US\r\n#en\r\n#english(us)\r\nLocalizedTextId,Text\r\n"
ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
SETPRIV = shutil.which("setpriv")
# Permission faults mean nothing to root, so as root the converter runs as
# the unprivileged user nobody.
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def as_user():
    return NOBODY if ROOT else []


@unittest.skipIf(EMULATOR, "POSIX permissions")
@unittest.skipIf(ROOT and not SETPRIV, "root without setpriv to drop to nobody")
class PermissionTest(ConverterTest):
    def setUp(self):
        super().setUp()
        # nobody must reach the scratch folder.
        os.chmod(self.dir, 0o777)

    def run_as_user(self, *args):
        completed = subprocess.run(
            as_user() + [CONVERTER, *args], input=b"",
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir,
            timeout=60)
        self.assertEqual(completed.stderr, b"")
        return Run(completed)

    def test_unreadable_input(self):
        for name, first in (("x.bin", "Converting to csv..."),
                            ("x.csv", "Converting to bin...")):
            with self.subTest(name):
                path = self.write(name, b"whatever")
                os.chmod(path, 0)
                run = self.run_as_user(name)
                self.assertErrorExit(
                    run, 'Cannot read "%s": Permission denied.' % name,
                    [first])
        self.assertEqual(self.files(), ["x.bin", "x.csv"])

    def test_read_only_output_is_left_alone(self):
        self.write("x.bin", binfile.worked_example())
        self.write("en.csv", (HEADER + '"300","Hi"\r\n').encode())
        for target in ("en-US.csv", "out/en-US.bin"):
            path = self.write(target, b"old")
            os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
            os.chmod(os.path.dirname(path), 0o777)
        for arg in ("x.bin", "en.csv"):
            with self.subTest(arg):
                run = self.run_as_user(arg)
                self.assertEqual(run.code, 1)
                self.assertIn("Permission denied", run.lines[-3])
                self.assertTrue(run.lines[-3].startswith('Cannot write "'))
        self.assertEqual(self.read("en-US.csv"), b"old")
        self.assertEqual(self.read("out/en-US.bin"), b"old")
        self.assertEqual(self.files(), ["en-US.csv", "en.csv", "out/en-US.bin",
                                        "x.bin"])

    @unittest.skipUnless(ROOT, "needs a file of another user's")
    def test_an_owner_that_cant_be_kept_takes_nothing_with_it(self):
        """A user who may write someone else's file replaces it with a file
        of their own: no set-id bit goes with it, and the group, which isn't
        kept either, gets no more than others."""
        self.write("x.bin", binfile.worked_example())
        for mode, kept in ((0o602, 0o622), (0o4666, 0o666), (0o2646, 0o666)):
            with self.subTest(oct(mode)):
                if os.path.exists(self.path("en-US.csv")):
                    os.remove(self.path("en-US.csv"))  # nobody's by now
                path = self.write("en-US.csv", b"old")
                os.chmod(path, mode)
                run = self.run_as_user("x.bin")
                self.assertEqual(run.code, 0, run.lines)
                info = os.stat(path)
                self.assertEqual(stat.S_IMODE(info.st_mode), kept)

    def test_output_folder_without_write_permission(self):
        # bin to csv writes into the working folder; csv to bin creates "out"
        # beside the csv.
        self.write("x.bin", binfile.worked_example())
        self.write("en.csv", (HEADER + '"300","Hi"\r\n').encode())
        os.chmod(self.dir, 0o555)
        self.addCleanup(os.chmod, self.dir, 0o755)
        run = self.run_as_user("x.bin")
        self.assertEqual(run.lines[:2],
                         ["Converting to csv...", "en-US.bin : english(us)"])
        self.assertTrue(run.lines[2].startswith('Cannot write "./en-US.csv"'),
                        run.lines)
        self.assertEqual(run.lines[3:], ERROR_TAIL)
        self.assertEqual(run.code, 1)
        run = self.run_as_user("en.csv")
        self.assertEqual(run.lines[0], "Converting to bin...")
        self.assertTrue(run.lines[1].startswith("Cannot create the folder"),
                        run.lines)
        self.assertEqual(run.code, 1)
        self.assertEqual(self.files(), ["en.csv", "x.bin"])


CSV = (HEADER + '"300","Hi"\r\n').encode()


class TargetTest(ConverterTest):
    """Both directions in their own folders: csv to bin from c/en.csv into
    c/out/en-US.bin, bin to csv from b/x.bin into b/en-US.csv."""

    DIRECTIONS = (("en.csv", "c", "c/out/en-US.bin"),
                  ("x.bin", "b", "b/en-US.csv"))

    def setUp(self):
        super().setUp()
        self.write("c/en.csv", CSV)
        os.makedirs(self.path("c", "out"))
        self.write("b/x.bin", binfile.layout(entries=[(300, "Hi")]))
        self.want = {"en.csv": binfile.layout(entries=[(300, "Hi")]),
                     "x.bin": CSV}

    def run_in(self, arg, folder, before=()):
        """Runs one direction, as the user nobody where `before` says so."""
        completed = subprocess.run(
            [*before, CONVERTER, arg], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            cwd=self.path(folder), timeout=60)
        self.assertEqual(completed.stderr, b"")
        return Run(completed)

    def assertNoTempFiles(self):
        self.assertEqual([f for f in self.files() if ".converter-" in f], [])


@unittest.skipIf(EMULATOR, "POSIX symbolic links")
class LinkedTargetTest(TargetTest):
    """An output that is a symbolic link (a modder linking it into the
    game's folder) is written through: the file the link names gets the
    output, whole, and the link stays."""

    def test_the_file_a_link_names_gets_the_output(self):
        # (link at the target, what it holds); "game/..." lies in the
        # scratch folder, made beforehand unless the link is dangling.
        kinds = {
            "relative": lambda t: os.path.relpath(self.path("game", "lang"),
                                                  os.path.dirname(t)),
            "absolute": lambda t: self.path("game", "lang"),
            "to a link": lambda t: self.path("game", "link"),
        }
        for arg, folder, target in self.DIRECTIONS:
            for kind, leads_to in kinds.items():
                with self.subTest(arg=arg, kind=kind):
                    self.write("game/lang", b"old texts")
                    if os.path.lexists(self.path("game", "link")):
                        os.remove(self.path("game", "link"))
                    os.symlink("lang", self.path("game", "link"))
                    link = self.path(target)
                    if os.path.lexists(link):
                        os.remove(link)
                    os.symlink(leads_to(link), link)
                    run = self.run_in(arg, folder)
                    self.assertEqual(run.code, 0, run.lines)
                    self.assertTrue(os.path.islink(link))
                    self.assertEqual(os.readlink(link), leads_to(link))
                    self.assertEqual(self.read("game/lang"), self.want[arg])
                    self.assertEqual(os.readlink(self.path("game", "link")),
                                     "lang")
                    self.assertNoTempFiles()

    def test_a_dangling_link_makes_the_file_it_names(self):
        os.makedirs(self.path("game"))
        for arg, folder, target in self.DIRECTIONS:
            with self.subTest(arg):
                os.symlink(self.path("game", arg + ".dat"), self.path(target))
                run = self.run_in(arg, folder)
                self.assertEqual(run.code, 0, run.lines)
                self.assertTrue(os.path.islink(self.path(target)))
                self.assertEqual(self.read("game/" + arg + ".dat"),
                                 self.want[arg])
        self.assertNoTempFiles()

    def test_a_link_to_something_other_than_a_file_is_refused(self):
        """A pipe someone reads: a plain write would feed it, a rename
        would put a file in its place. Neither happens."""
        os.mkfifo(self.path("pipe"))
        reader = os.open(self.path("pipe"), os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        for arg, folder, target in self.DIRECTIONS:
            with self.subTest(arg):
                os.symlink(self.path("pipe"), self.path(target))
                run = self.run_in(arg, folder)
                self.assertEqual(run.code, 1)
                self.assertEqual(run.lines[-2:], ERROR_TAIL)
                self.assertTrue(
                    run.lines[-3].endswith('": it is not a regular file.'),
                    run.lines)
                self.assertTrue(stat.S_ISFIFO(os.stat(self.path("pipe"))
                                              .st_mode))
        self.assertNoTempFiles()

    @unittest.skipUnless(ROOT, "a link of another user's needs root to make")
    def test_a_shared_folder_follows_only_links_it_can_trust(self):
        """In a sticky folder that everyone may write, as /tmp, a link is
        followed only when it is the user's own or the folder owner's, as
        the system's own rule for links has it: anyone else's may point at
        a file of the user's that its maker wants overwritten."""
        for arg, folder, target in self.DIRECTIONS:
            shared = os.path.dirname(self.path(target))
            os.chmod(shared, 0o1777)
            victim = self.write("victim", b"the user's file")
            link = self.path(target)
            cases = (("another user's", 65534, 0, False),
                     ("the user's own", 0, 65534, True),
                     ("the folder owner's", 65534, 65534, True))
            for who, link_owner, folder_owner, followed in cases:
                with self.subTest(arg=arg, link=who):
                    self.write("victim", b"the user's file")
                    if os.path.lexists(link):
                        os.remove(link)
                    os.symlink(victim, link)
                    os.lchown(link, link_owner, link_owner)
                    os.chown(shared, folder_owner, folder_owner)
                    run = self.run_in(arg, folder)
                    self.assertTrue(os.path.islink(link))
                    if followed:
                        self.assertEqual(run.code, 0, run.lines)
                        self.assertEqual(self.read("victim"), self.want[arg])
                    else:
                        self.assertEqual(run.lines[-3:], [
                            'Cannot write "%s": it is a link that another '
                            'user made in a shared folder.' % (
                                os.path.join(".", "en-US.csv")
                                if arg == "x.bin" else
                                os.path.join(os.path.realpath(shared),
                                             "en-US.bin")),
                            *ERROR_TAIL])
                        self.assertEqual(run.code, 1)
                        self.assertEqual(self.read("victim"),
                                         b"the user's file")
                    self.assertNoTempFiles()


@unittest.skipIf(EMULATOR, "POSIX permissions")
class ReplacedModeTest(TargetTest):
    """A new output gets the usual mode, 0666 less the umask; one that
    replaces a file keeps that file's mode, owner and group, so a file
    kept private stays private."""

    def run_with_umask(self, arg, folder, umask):
        def set_umask():
            os.umask(umask)
        completed = subprocess.run(
            [CONVERTER, arg], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, cwd=self.path(folder),
            preexec_fn=set_umask, timeout=60)
        self.assertEqual(completed.returncode, 0)

    def test_a_new_output_gets_0666_less_the_umask(self):
        for arg, folder, target in self.DIRECTIONS:
            for umask in (0o022, 0o077, 0o002):
                with self.subTest(arg=arg, umask=oct(umask)):
                    if os.path.exists(self.path(target)):
                        os.remove(self.path(target))
                    self.run_with_umask(arg, folder, umask)
                    self.assertEqual(
                        stat.S_IMODE(os.stat(self.path(target)).st_mode),
                        0o666 & ~umask)

    def test_a_replaced_output_keeps_its_mode(self):
        for arg, folder, target in self.DIRECTIONS:
            for mode in (0o600, 0o640, 0o604, 0o777, 0o2660):
                with self.subTest(arg=arg, mode=oct(mode)):
                    path = self.write(target, b"old")
                    os.chmod(path, mode)
                    self.run_with_umask(arg, folder, 0o022)
                    self.assertEqual(self.read(target), self.want[arg])
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)

    @unittest.skipUnless(ROOT, "giving a file to another user needs root")
    def test_root_leaves_a_users_output_the_users(self):
        """Run as root (sudo, a build script) on a user's file."""
        for arg, folder, target in self.DIRECTIONS:
            with self.subTest(arg):
                path = self.write(target, b"old")
                os.chown(path, 65534, 65534)
                os.chmod(path, 0o6640)
                self.run_with_umask(arg, folder, 0o022)
                info = os.stat(path)
                self.assertEqual((info.st_uid, info.st_gid), (65534, 65534))
                # Kept though the change of owner clears the set-id bits.
                self.assertEqual(stat.S_IMODE(info.st_mode), 0o6640)
                self.assertEqual(self.read(target), self.want[arg])


class HostileBinTest(ConverterTest):
    def run_measured(self, *args):
        """Runs the converter; returns the run and its peak resident size."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(EMULATOR + [CONVERTER, *args],
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, cwd=self.dir)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            completed = subprocess.CompletedProcess(
                args, proc.returncode, out.read(),
                err.read())
        self.assertNotIn(b"Sanitizer", completed.stderr)
        return Run(completed), usage.ru_maxrss * 1024

    def test_counts_and_pointers_far_beyond_the_end(self):
        base = binfile.worked_example()
        cases = {
            "count 2^31-1": binfile.header(entry_count=2**31 - 1, unk=258,
                                           long_len=12, store_ptr=80),
            "index far away": binfile.header(entry_count=5, index_ptr=2**62,
                                             unk=258, store_ptr=80),
            "store far away": binfile.header(entry_count=1, unk=258,
                                             store_ptr=2**40),
            "name far away": binfile.header(long_ptr=2**32, unk=258),
            "index wraps": binfile.header(entry_count=3, index_ptr=2**64 - 96,
                                          unk=258, store_ptr=80),
        }
        for name, head in cases.items():
            with self.subTest(name):
                self.write("x.bin", head + base[96:])
                run, peak = self.run_measured("x.bin")
                self.assertEqual(run.code, 1)
                self.assertEqual(run.lines[-2:], ERROR_TAIL)
                self.assertTrue(run.lines[-3].startswith('"x.bin": '),
                                run.lines)
                # Bounded by the input, not by what the header claims.
                self.assertLess(peak, 256 * 2**20)
                self.assertEqual(self.files(), ["x.bin"])

    def test_one_text_shared_by_every_record(self):
        # 2 MiB of file whose records all name one 1 MiB text would make a
        # csv of a quarter of a terabyte; the run stops instead.
        text_units = 2**19
        records = 2**18
        store_ptr = 64 + 8 * records
        index = b"".join(
            (i).to_bytes(4, "little") + (1).to_bytes(4, "little")
            for i in range(records))
        data = (binfile.header(entry_count=records, unk=258, store_ptr=store_ptr)
                + binfile.worked_example()[96:160] + index + b"\0\0" +
                b"x\0" * text_units + b"\0\0")
        self.write("x.bin", data)
        run, peak = self.run_measured("x.bin")
        self.assertEqual(run.code, 1)
        self.assertIn("add up to more than the 2 GiB a .bin can hold",
                      run.lines[-3])
        self.assertLess(peak, 256 * 2**20)
        self.assertEqual(self.files(), ["x.bin"])


# A sanitizer reserves terabytes of address space for its shadow memory, so
# an address-space cap says nothing about the converter's own use there; and
# under Wine the cap would fall on Wine, not on the program.
@unittest.skipIf(EMULATOR or os.environ.get("ASAN_OPTIONS") or
                 os.environ.get("TSAN_OPTIONS"),
                 "needs a native build without sanitizers to cap its memory")
class OutOfMemoryTest(ConverterTest):
    MEMORY_MESSAGE = "There is not enough memory to convert this file."

    def run_capped(self, cap, *args):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

        completed = subprocess.run(
            [CONVERTER, *args], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir,
            preexec_fn=limit, timeout=120)
        return completed, Run(completed)

    def test_running_out_of_memory_is_a_clear_error(self):
        self.write("x.bin", binfile.layout(
            entries=[(i, "x" * 200) for i in range(100000)]))
        # Room to start, not to hold a 40 MiB input.
        completed, run = self.run_capped(24 * 2**20, "x.bin")
        self.assertEqual(completed.stderr, b"")
        self.assertEqual(run.lines[-2:], ERROR_TAIL)
        # Memory runs out while the file is read in, or later.
        self.assertTrue(
            run.lines[-3] == self.MEMORY_MESSAGE
            or run.lines[-3].startswith('Cannot read "x.bin": '), run.lines)
        self.assertEqual(run.code, 1)
        self.assertEqual(self.files(), ["x.bin"])

    def test_every_cap_ends_in_the_output_or_the_memory_message(self):
        """Both directions under a sweep of address-space caps, from too
        little to start converting to plenty: memory runs out while the input
        is read, while the worker threads read, check and plan, and while
        they write, on whatever thread. Each run ends either in success with the
        right output or in the error exit with the memory message; never in
        an abort, and never with a temporary file left or the old output
        touched."""
        texts = ["plain ascii text", "caf\u00e9 cr\u00e8me", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8",
                 "\U0001F600 emoji", ""]
        lines = ['"%d","%s %d"' % (i * 7919 % 1000003, texts[i % 5], i)
                 for i in range(300000)]
        csv = (HEADER + "\r\n".join(lines) + "\r\n").encode()
        os.makedirs(self.path("c"))
        os.makedirs(self.path("b"))
        with open(self.path("c", "en.csv"), "wb") as f:
            f.write(csv)
        done = self.run_converter(os.path.join("c", "en.csv"))
        self.assertEqual(done.code, 0, done.lines)
        image = self.read("c/out/en-US.bin")
        with open(self.path("b", "x.bin"), "wb") as f:
            f.write(image)
        done = self.run_converter("x.bin", cwd=self.path("b"))
        self.assertEqual(done.code, 0, done.lines)
        self.assertEqual(self.read("b/en-US.csv"), csv)

        cases = [(os.path.join("c", "en.csv"), "c/out/en-US.bin", image),
                 (os.path.join("b", "x.bin"), "en-US.csv", csv)]
        self.write("en-US.csv", b"old")
        failedAfter = set()
        for arg, target, want in cases:
            outcomes = set()
            for cap_mib in range(8, 400, 3):
                self.write(target, b"old")
                completed, run = self.run_capped(cap_mib * 2**20, arg)
                where = "%s under %d MiB" % (arg, cap_mib)
                self.assertEqual(completed.stderr, b"", where)
                if run.code == 0:
                    self.assertEqual(self.read(target), want, where)
                    outcomes.add("converted")
                else:
                    self.assertErrorExit(run, self.MEMORY_MESSAGE,
                                         run.lines[:-3])
                    self.assertEqual(self.read(target), b"old", where)
                    outcomes.add("out of memory")
                    failedAfter.add(run.lines[-4])
                self.assertEqual(self.files(), sorted([
                    "c/en.csv", "c/out/en-US.bin", "b/x.bin", "b/en-US.csv",
                    "en-US.csv"]), where)
            # The sweep reaches from too little memory to enough.
            self.assertEqual(outcomes, {"converted", "out of memory"}, arg)
        # Memory ran out before a direction's workers started and inside
        # them: before and after the line that names the language.
        self.assertTrue({"Converting to bin...", "Converting to csv...",
                         "en-US.bin : english(us)"} <= failedAfter,
                        failedAfter)


class HugeLineTest(ConverterTest):
    def test_hundreds_of_megabytes_in_one_line(self):
        size = 300 * 2**20
        with open(self.path("one.csv"), "wb") as f:
            f.write(b"x" * size)
        run = self.run_converter("one.csv", timeout=300)
        self.assertErrorExit(run, "Wrong file format.",
                             ["Converting to bin..."])
        self.assertEqual(self.files(), ["one.csv"])

    def test_one_entry_of_a_hundred_megabytes(self):
        size = 100 * 2**20
        with open(self.path("en.csv"), "wb") as f:
            f.write(HEADER.encode() + b'"7","' + b"y" * size + b'"\r\n')
        run = self.run_converter("en.csv", timeout=300)
        self.assertEqual(run.lines[-1], "Done :)")
        self.assertEqual(run.code, 0)
        image = self.read("out/en-US.bin")
        # The one text, as UTF-16LE, right after the store's empty string.
        self.assertEqual(len(image), 176 + 2 + 2 * size + 2 + 12)
        self.assertEqual(image[176:186], b"\0\0y\0y\0y\0y\0")
        self.assertEqual(image[-16:], b"y\0" + bytes(14))


class PathTest(ConverterTest):
    """No TagName can make the converter write outside its folder: the
    working folder for bin to csv, "out" beside the csv for csv to bin."""

    def setUp(self):
        super().setUp()
        os.makedirs(self.path("work", "in"))
        self.work = self.path("work")

    def test_bin_tag_names(self):
        refused = ["../ab", "..\\ab", "/etc/x", "C:x", "a/b", "\\\\srv\\x",
                   ":"]
        for tag in refused:
            with self.subTest(tag):
                self.write("work/in/x.bin",
                           binfile.layout(tag_name=tag, entries=[(1, "a")]))
                run = self.run_converter(os.path.join("in", "x.bin"),
                                         cwd=self.work)
                self.assertEqual(run.code, 1)
                self.assertEqual(run.lines[-2:], ERROR_TAIL)
                self.assertEqual(self.files(), ["work/in/x.bin"])
        # Dots alone stay plain names in the working folder.
        for tag, output in (("..", "work/...csv"), (".", "work/..csv"),
                            ("", "work/.csv")):
            with self.subTest(tag):
                self.write("work/in/x.bin", binfile.layout(tag_name=tag))
                run = self.run_converter(os.path.join("in", "x.bin"),
                                         cwd=self.work)
                self.assertEqual(run.code, 0, run.lines)
                self.assertEqual(self.files(), [output, "work/in/x.bin"])
                os.remove(self.path(output))

    def test_csv_tag_names(self):
        for tag in ["../ab", "..\\ab", "a/b/c", "C:abc", "\\\\a\\b", "ab:cd"]:
            with self.subTest(tag):
                self.write("work/in/x.csv", (
                    "#1\r\n#0\r\n#%s\r\n#en\r\n#english(us)\r\n"
                    "LocalizedTextId,Text\r\n" % tag).encode())
                run = self.run_converter(os.path.join("in", "x.csv"),
                                         cwd=self.work)
                self.assertEqual(run.code, 1)
                self.assertEqual(run.lines[-2:], ERROR_TAIL)
                self.assertEqual(self.files(), ["work/in/x.csv"])
        self.write("work/in/x.csv", (
            "#1\r\n#0\r\n#.....\r\n#en\r\n#english(us)\r\n"
            "LocalizedTextId,Text\r\n").encode())
        run = self.run_converter(os.path.join("in", "x.csv"), cwd=self.work)
        self.assertEqual(run.code, 0, run.lines)
        self.assertEqual(self.files(),
                         ["work/in/out/......bin", "work/in/x.csv"])


if __name__ == "__main__":
    unittest.main()
