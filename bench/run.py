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

usage: bench/run.py [--entries N] [--runs R] [--build DIR]
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmd, cwd, stdout=subprocess.DEVNULL):
    """Runs cmd; returns (seconds, peak RSS in bytes).

    The peak comes from GNU time, which starts cmd itself: a process that
    this Python process starts (by fork or vfork) keeps this process's own
    peak through exec, so wait4 would report that once the outputs have
    been loaded for checking.
    """
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", *cmd], cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE)
    _, status, _ = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode()
    proc.stderr.close()
    if code != 0:
        sys.exit(f"{cmd} failed with {code}: {err}")
    return seconds, int(err.split()[-1]) * 1024


def median_run(cmd, cwd, runs, out_file=None):
    times, peaks = [], []
    for _ in range(runs + 1):  # the first run warms the page cache
        if out_file:
            with open(out_file, "wb") as out:
                t, peak = timed(cmd, cwd, stdout=out)
        else:
            t, peak = timed(cmd, cwd)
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


def bin_entries(path):
    """An independent reader of the .bin layout, to check the converter."""
    data = open(path, "rb").read()
    assert len(data) % 16 == 0, "length is not a multiple of 16"
    (magic, version, tag, unk, _, tag_ptr, _, short_ptr, _, long_ptr, count,
     index_ptr, _, store_ptr) = struct.unpack_from("<4sIiI10Q", data, 0)
    assert magic == b"XETL" and version == 4

    def text_at(offset):
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")

    header = ["#%d" % tag, "#%d" % unk, "#" + text_at(96 + tag_ptr),
              "#" + text_at(96 + short_ptr), "#" + text_at(96 + long_ptr)]
    entries = {}
    store = 96 + store_ptr
    for i in range(count):
        ident, offset = struct.unpack_from("<II", data, 96 + index_ptr + 8 * i)
        assert ident not in entries, "duplicate id %d" % ident
        entries[ident] = text_at(store + 2 * offset)
    return header, entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    args = parser.parse_args()

    # GNU time measures the peaks; taskset pins the one-core run.
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps.sh"),
                    "g++", "cmake", "ninja-build", "time", "util-linux"],
                   check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", args.build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release",
                    "-DCONVERTER_BUILD_TESTS=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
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
    mib = 1024 * 1024
    print(f"workload: {args.entries} entries, csv {csv_size / mib:.1f} MiB, "
          f"bin {bin_size / mib:.1f} MiB, {os.cpu_count()} cores, "
          f"median of {args.runs} warm runs")
    print(f"bin to csv: {b2c * 1000:7.1f} ms, floor (cat + sync) "
          f"{bin_floor * 1000:6.1f} ms, ratio {b2c / bin_floor:.2f} "
          f"(target <= 2.0); page-cache floor (cat) {bin_cache * 1000:6.1f} ms, "
          f"ratio {b2c / bin_cache:.2f}; peak RSS "
          f"{b2c_peak / mib:.0f} MiB = {b2c_peak / (csv_size + bin_size):.2f} x "
          f"in+out (target <= 1.5)")
    print(f"csv to bin: {c2b * 1000:7.1f} ms, floor (cat + sync) "
          f"{csv_floor * 1000:6.1f} ms, ratio {c2b / csv_floor:.2f} "
          f"(target <= 2.0); page-cache floor (cat) {csv_cache * 1000:6.1f} ms, "
          f"ratio {c2b / csv_cache:.2f}; peak RSS "
          f"{c2b_peak / mib:.0f} MiB = {c2b_peak / (csv_size + bin_size):.2f} x "
          f"in+out (target <= 1.5)")
    print(f"csv to bin on one core: {c2b_one * 1000:7.1f} ms, speed-up of all "
          f"cores {c2b_one / c2b:.2f} (target >= 4)")
    print("outputs checked: csv byte for byte, bin header and entries")


if __name__ == "__main__":
    main()
