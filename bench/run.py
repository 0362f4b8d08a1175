#!/usr/bin/env python3
"""Benchmarks both directions of the converter against the I/O floor.

Generates a workload with bench/make_workload, times each direction as a
whole process (median of several warm runs) beside the I/O floor: `cat` of
the same input into an output file, then a data sync of that file, to
compare like with like with a converter that syncs its output before it
renames it into place. It reports time / floor (and time / `cat` alone, the
page-cache floor), peak resident memory as a multiple of input + output
size, and for csv to bin the speed-up of all cores over one. The outputs
are checked so that a fast wrong answer fails.

Two more cases follow, csv to bin only: one text of 256 MiB beside one of
64 MiB, whose times should grow with the size, not its square; and a
million ids that are all multiples of 4096, and a million built to crowd
one stretch of one table of the repeated-id check under a fixed hash seed
(the converter draws its own in every run), each beside a million random
ids, which should all take about as long. --no-extra skips them.

usage: bench/run.py [--entries N] [--runs R] [--build DIR] [--no-extra]
"""

import argparse
import mmap
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmd, cwd, stdout=subprocess.DEVNULL):
    """Runs cmd; returns (seconds, peak RSS in bytes, user CPU seconds).

    The peak comes from GNU time, which starts cmd itself: a process that
    this Python process starts (by fork or vfork) keeps this process's own
    peak through exec, so wait4 would report that once the outputs have
    been loaded for checking. The user CPU time is the one wait4 reports
    for GNU time, which holds that of the command it waited for.
    """
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", *cmd], cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode()
    proc.stderr.close()
    if code != 0:
        sys.exit(f"{cmd} failed with {code}: {err}")
    return seconds, int(err.split()[-1]) * 1024, usage.ru_utime


def median_run(cmd, cwd, runs, out_file=None):
    times, peaks = [], []
    for _ in range(runs + 1):  # the first run warms the page cache
        if out_file:
            with open(out_file, "wb") as out:
                t, peak, _ = timed(cmd, cwd, stdout=out)
        else:
            t, peak, _ = timed(cmd, cwd)
        times.append(t)
        peaks.append(peak)
    return statistics.median(times[1:]), max(peaks[1:])


def csv_entries(path):
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").split("\r\n")
    assert lines[-1] == ""
    entries = {}
    for line in lines[6:-1]:
        ident, text = line[1:-1].split('","')
        entries[int(ident)] = text
    return lines[:5], entries


def text_at(data, offset):
    """The UTF-16LE text at offset, up to its terminating zero unit."""
    end = data.find(b"\0\0", offset)
    while end >= 0 and (end - offset) % 2:
        end = data.find(b"\0\0", end + 1)
    assert end >= 0, "a text without its terminator"
    return data[offset:end].decode("utf-16-le")


def bin_index(data):
    """An independent reader of the .bin layout, to check the converter:
    the header lines as the csv has them, and each entry's id and the byte
    offset of its text."""
    assert len(data) % 16 == 0, "length is not a multiple of 16"
    (magic, version, tag, unk, _, tag_ptr, _, short_ptr, _, long_ptr, count,
     index_ptr, _, store_ptr) = struct.unpack_from("<4sIiI10Q", data, 0)
    assert magic == b"XETL" and version == 4
    header = ["#%d" % tag, "#%d" % unk, "#" + text_at(data, 96 + tag_ptr),
              "#" + text_at(data, 96 + short_ptr),
              "#" + text_at(data, 96 + long_ptr)]
    store = 96 + store_ptr
    index = []
    for i in range(count):
        ident, offset = struct.unpack_from("<II", data, 96 + index_ptr + 8 * i)
        index.append((ident, store + 2 * offset))
    return header, index


def bin_entries(path):
    with open(path, "rb") as f:
        data = f.read()
    header, index = bin_index(data)
    entries = {}
    for ident, offset in index:
        assert ident not in entries, "duplicate id %d" % ident
        entries[ident] = text_at(data, offset)
    return header, entries


MIB = 1024 * 1024
HEADER_LINES = ["#1", "#0", "#en-US", "#en", "#english(us)"]


def alternating_medians(jobs, runs):
    """Runs each (cmd, cwd) of jobs in turn, round after round, so that a
    slow spell of the machine falls on all of them; returns each job's
    median time, peak RSS and median user CPU time, the first round (the
    page cache's warm-up) left out."""
    results = [[] for _ in jobs]
    for _ in range(runs + 1):
        for i, (cmd, cwd) in enumerate(jobs):
            results[i].append(timed(cmd, cwd))
    return [(statistics.median(t for t, _, _ in r[1:]),
             max(peak for _, peak, _ in r[1:]),
             statistics.median(cpu for _, _, cpu in r[1:]))
            for r in results]


def long_text_pattern():
    """About 4 KiB of text mixing scripts as the workload's texts do: ASCII,
    accented Latin, Cyrillic, CJK and characters outside the basic plane;
    no quote, comma or line end, so it never holds the separator."""
    rng = random.Random(1)
    ascii_chars = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                   "0123456789 .!?")
    chars = []
    while len("".join(chars).encode()) < 4096:
        pick = rng.randrange(100)
        if pick < 50:
            chars.append(rng.choice(ascii_chars))
        elif pick < 60:
            chars.append(rng.choice("éèêàçöüäßñøåœí"))
        elif pick < 75:
            chars.append(chr(0x430 + rng.randrange(32)))
        elif pick < 95:
            chars.append(chr(0x4E00 + rng.randrange(0x5000)))
        else:
            chars.append(chr(0x1F600 + rng.randrange(0x50)))
    return "".join(chars)


def write_long_text_csv(path, pattern, repeats):
    """A csv with one entry, id 1, whose text is pattern repeated, written
    a piece at a time."""
    piece = pattern.encode() * max(1, 16 * MIB // len(pattern.encode()))
    per_piece = len(piece) // len(pattern.encode())
    with open(path, "wb") as f:
        f.write(("\r\n".join(HEADER_LINES) + "\r\nLocalizedTextId,Text\r\n"
                 '"1","').encode())
        left = repeats
        while left:
            n = min(per_piece, left)
            f.write(piece if n == per_piece else pattern.encode() * n)
            left -= n
        f.write(b'"\r\n')


def long_text_bin_holds(path, pattern, repeats):
    """Whether the .bin holds the header and the one entry of
    write_long_text_csv, read a piece at a time from a mapping."""
    unit = pattern.encode("utf-16-le")
    piece = unit * max(1, 16 * MIB // len(unit))
    per_piece = len(piece) // len(unit)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0,
                                          access=mmap.ACCESS_READ) as data:
        header, index = bin_index(data)
        if header != HEADER_LINES or len(index) != 1 or index[0][0] != 1:
            return False
        at = index[0][1]
        left = repeats
        while left:
            n = min(per_piece, left)
            want = piece if n == per_piece else unit * n
            if data[at:at + len(want)] != want:
                return False
            at += len(want)
            left -= n
        return data[at:at + 2] == b"\0\0"


def long_text_case(converter, work, runs):
    """One text of 64 MiB and one of 256 MiB, csv to bin: the time should
    grow with the text's size, not with its square. The user CPU time is
    shown too: work spread over the cores hides in the elapsed time, and
    the kernel's copying of the output into the page cache, which varies a
    lot on a virtual machine, stays out of it."""
    pattern = long_text_pattern()
    jobs, repeats = [], []
    for size in (64, 256):
        folder = os.path.join(work, f"long-{size}")
        os.makedirs(folder)
        repeats.append(size * MIB // len(pattern.encode()))
        write_long_text_csv(os.path.join(folder, "en-US.csv"), pattern,
                            repeats[-1])
        jobs.append(([converter, "en-US.csv"], folder))
    (small, _, small_cpu), (large, large_peak, large_cpu) = (
        alternating_medians(jobs, runs))
    for (_, folder), n in zip(jobs, repeats):
        if not long_text_bin_holds(os.path.join(folder, "out", "en-US.bin"),
                                   pattern, n):
            sys.exit(f"long text: {folder}/out/en-US.bin does not hold the "
                     "csv's header and its one text")
    large_in = os.path.getsize(os.path.join(jobs[1][1], "en-US.csv"))
    large_out = os.path.getsize(os.path.join(jobs[1][1], "out", "en-US.bin"))
    # Big files: none of them is needed once checked.
    for _, folder in jobs:
        shutil.rmtree(folder)
    print(f"one long text, csv to bin: 64 MiB {small * 1000:7.1f} ms, "
          f"256 MiB {large * 1000:7.1f} ms, ratio {large / small:.2f}; user "
          f"CPU {small_cpu * 1000:.0f} ms and {large_cpu * 1000:.0f} ms, ratio "
          f"{large_cpu / small_cpu:.2f} (target about 4, not 16); peak RSS at "
          f"256 MiB {large_peak / MIB:.0f} MiB = "
          f"{large_peak / (large_in + large_out):.2f} x in+out")


# The hash seed the crowded ids are built against; the converter draws its
# own in every run.
CROWD_SEED = "0x5EED"


def id_shape_case(make_workload, converter, work, runs):
    """A million ids that are all multiples of 4096, and a million built to
    crowd one stretch of one table of the repeated-id check under a fixed
    hash seed, each beside a million random ids, csv to bin: they should
    all take about as long."""
    entries = 1_000_000
    shapes = [("multiples of 4096", "4096"),
              (f"crowded under hash seed {CROWD_SEED}", f"crowd={CROWD_SEED}"),
              ("random", "1")]
    jobs = []
    for i, (_, shape) in enumerate(shapes):
        folder = os.path.join(work, f"ids-{i}")
        os.makedirs(folder)
        subprocess.run([make_workload, str(entries),
                        os.path.join(folder, "en-US.csv"), "1", shape],
                       check=True)
        jobs.append(([converter, "en-US.csv"], folder))
    results = alternating_medians(jobs, runs)
    for (_, shape), (_, folder) in zip(shapes, jobs):
        want_header, want = csv_entries(os.path.join(folder, "en-US.csv"))
        got_header, got = bin_entries(os.path.join(folder, "out", "en-US.bin"))
        if (got_header, got) != (want_header, want) or len(got) != entries:
            sys.exit(f"ids: {folder}/out/en-US.bin does not hold the csv's "
                     "header and entries")
        if shape == "4096" and any(ident % 4096 for ident in got):
            sys.exit(f"ids: {folder} holds ids that are not multiples of 4096")
    _, _, (scattered, _, scattered_cpu) = results
    for (name, _), (elapsed, _, cpu) in zip(shapes[:-1], results):
        print(f"a million ids, csv to bin: {name} {elapsed * 1000:7.1f} ms, "
              f"random {scattered * 1000:7.1f} ms, ratio "
              f"{elapsed / scattered:.2f} (target <= 1.5); user CPU "
              f"{cpu * 1000:.0f} ms and {scattered_cpu * 1000:.0f} ms, ratio "
              f"{cpu / scattered_cpu:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-extra", action="store_true",
                        help="skip the long-text and id-shape cases")
    args = parser.parse_args()

    # GNU time measures the peaks; taskset pins the one-core run.
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps.sh"),
                    "g++", "cmake", "ninja-build", "time", "util-linux"],
                   check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", args.build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release",
                    "-DCONVERTER_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "--target", "converter",
                    "make_workload"], check=True, stdout=subprocess.DEVNULL)
    converter = os.path.join(args.build, "converter")

    work = os.path.join(args.build, "work")
    shutil.rmtree(work, ignore_errors=True)
    for sub in ("csv", "bin", "floor"):
        os.makedirs(os.path.join(work, sub))
    csv_in = os.path.join(work, "csv", "en-US.csv")
    subprocess.run([os.path.join(args.build, "make_workload"),
                    str(args.entries), csv_in], check=True)

    # csv to bin, then check its output independently.
    c2b, c2b_peak = median_run([converter, "en-US.csv"],
                               os.path.join(work, "csv"), args.runs)
    c2b_one, _ = median_run(["taskset", "-c", "0", converter, "en-US.csv"],
                            os.path.join(work, "csv"), args.runs)
    bin_out = os.path.join(work, "csv", "out", "en-US.bin")
    want_header, want = csv_entries(csv_in)
    got_header, got = bin_entries(bin_out)
    if (got_header, got) != (want_header, want):
        sys.exit("csv to bin: the .bin does not hold the csv's header and entries")
    del want, got

    # bin to csv, from the .bin just made; the csv must come back byte for byte.
    bin_in = os.path.join(work, "bin", "en-US.bin")
    shutil.copy(bin_out, bin_in)
    b2c, b2c_peak = median_run([converter, "en-US.bin"],
                               os.path.join(work, "bin"), args.runs)
    if open(os.path.join(work, "bin", "en-US.csv"), "rb").read() != open(
            csv_in, "rb").read():
        sys.exit("bin to csv: the csv differs from the generated one")

    # The floor syncs its copy to the device, as a converter that syncs its
    # output before the rename does; the page-cache floor, `cat` alone, is
    # shown beside it.
    floor_out = os.path.join(work, "floor", "copy")
    synced = ["sh", "-c", 'cat "$1" > "$2" && sync -d "$2"', "sh"]
    csv_floor, _ = median_run([*synced, csv_in, floor_out], work, args.runs)
    bin_floor, _ = median_run([*synced, bin_in, floor_out], work, args.runs)
    csv_cache, _ = median_run(["cat", csv_in], work, args.runs, floor_out)
    bin_cache, _ = median_run(["cat", bin_in], work, args.runs, floor_out)

    csv_size = os.path.getsize(csv_in)
    bin_size = os.path.getsize(bin_in)
    print(f"workload: {args.entries} entries, csv {csv_size / MIB:.1f} MiB, "
          f"bin {bin_size / MIB:.1f} MiB, {os.cpu_count()} cores, "
          f"median of {args.runs} warm runs")
    print(f"bin to csv: {b2c * 1000:7.1f} ms, floor (cat + sync) "
          f"{bin_floor * 1000:6.1f} ms, ratio {b2c / bin_floor:.2f} "
          f"(target <= 2.0); page-cache floor (cat) {bin_cache * 1000:6.1f} ms, "
          f"ratio {b2c / bin_cache:.2f}; peak RSS "
          f"{b2c_peak / MIB:.0f} MiB = {b2c_peak / (csv_size + bin_size):.2f} x "
          f"in+out (target <= 1.5)")
    print(f"csv to bin: {c2b * 1000:7.1f} ms, floor (cat + sync) "
          f"{csv_floor * 1000:6.1f} ms, ratio {c2b / csv_floor:.2f} "
          f"(target <= 2.0); page-cache floor (cat) {csv_cache * 1000:6.1f} ms, "
          f"ratio {c2b / csv_cache:.2f}; peak RSS "
          f"{c2b_peak / MIB:.0f} MiB = {c2b_peak / (csv_size + bin_size):.2f} x "
          f"in+out (target <= 1.5)")
    print(f"csv to bin on one core: {c2b_one * 1000:7.1f} ms, speed-up of all "
          f"cores {c2b_one / c2b:.2f} (target >= 4)")
    print("outputs checked: csv byte for byte, bin header and entries")

    if not args.no_extra:
        long_text_case(converter, work, args.runs)
        id_shape_case(os.path.join(args.build, "make_workload"), converter,
                      work, args.runs)
        print("outputs checked: the long texts whole, the ids' bins' header "
              "and entries")


if __name__ == "__main__":
    main()
