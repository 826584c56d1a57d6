#!/usr/bin/env python3
"""Times a whole Morvelan run over a board of ZIP archives that each carry a FILE_ID.DIZ, against
the shell loop a sysop would otherwise write over the same files:

    for f in *.zip; do unzip -p -C "$f" FILE_ID.DIZ; done

Morvelan also scans the area, appends the records, runs one archiver per archive through the
swapped child run, draws and fills the list, so the figure to watch is the ratio.

usage: bench/diz_zip_bench.py [--build build] [--archives 300] [--rounds 5]
"""

import argparse
import os
import pathlib
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

RECORD_BYTES = 147


def text_field(text: bytes, width: int) -> bytes:
    """A length byte and the characters, zero-filled to the field's width (length byte included)."""
    return bytes([len(text)]) + text + bytes(width - 1 - len(text))


def area_record(name: bytes, list_base: bytes, path: bytes) -> bytes:
    record = text_field(name, 40) + text_field(list_base, 9) + text_field(path, 78) + b"\0" + bytes(4)
    assert len(record) == 132
    return record


def diz_text(number: int) -> bytes:
    return (b"Bench tool %d - a small utility\r\nthat does one thing well.\r\n" % number) + b"\x1a"


def make_archives(directory: pathlib.Path, count: int) -> None:
    payload = os.urandom(4096)
    for number in range(1, count + 1):
        with zipfile.ZipFile(directory / ("tool%03d.zip" % number), "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("README.TXT", b"Read me first.\r\n" * 40)
            archive.writestr("TOOL.EXE", payload)
            archive.writestr("FILE_ID.DIZ", diz_text(number))


def make_board(root: pathlib.Path, build_bin: pathlib.Path, archives: pathlib.Path) -> dict:
    """A board in root: the utility directory U:\\ with the program, its mount table and
    configuration, and the one area D:\\FILES\\ holding the archives and an empty list."""
    util = root / "util"
    files = root / "board" / "files"
    util.mkdir(parents=True)
    files.mkdir(parents=True)
    os.symlink(build_bin / "morvelan", util / "morvelan")
    (util / "MORVELAN.DRV").write_text('mount D "%s"\nmount U "%s"\n' % (root / "board", util))
    (util / "MORVELAN.CFG").write_bytes(b"D:\\\r\nNo\r\nBench Sysop\r\nYes\r\n")
    (util / "MORVELAN.EXT").write_bytes(b"*.DIR\r\n")  # the list itself is no lost file
    (root / "board" / "FBOARDS.DAT").write_bytes(area_record(b"Bench area", b"FILES", b"D:\\FILES"))
    (files / "FILES.DIR").write_bytes(bytes(RECORD_BYTES))
    for archive in archives.iterdir():
        shutil.copy(archive, files / archive.name)
    env = dict(os.environ)
    env["PATH"] = "%s:%s" % (build_bin, env.get("PATH", "/usr/bin:/bin"))
    return {"util": util, "files": files, "env": env}


def run_morvelan(board: dict) -> float:
    start = time.perf_counter()
    result = subprocess.run([str(board["util"] / "morvelan")], cwd=board["util"], env=board["env"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("morvelan ended with %d:\n%s" % (result.returncode, result.stdout.decode("cp437")))
    return elapsed


def check_list(board: dict, count: int) -> None:
    files = board["files"]
    data = (files / "FILES.DIR").read_bytes()
    records = [data[i:i + RECORD_BYTES] for i in range(RECORD_BYTES, len(data), RECORD_BYTES)]
    if len(records) != count:
        sys.exit("the list holds %d records, not %d" % (len(records), count))
    for record in records:
        name = record[1:1 + record[0]].decode("cp437").replace(" ", "")
        description = record[14:14 + record[13]]
        number = int(name[4:7])
        expected = b"Bench tool %d - a small utility that does one thing well. " % number
        if description != expected:
            sys.exit("%s has the description %r" % (name, description))
    leftovers = [p for p in ("FILE_ID.DIZ", "MORVELAN.$$$") if (board["util"] / p).exists()]
    if leftovers:
        sys.exit("left in the program's directory: %s" % ", ".join(leftovers))


def run_loop(files: pathlib.Path) -> float:
    start = time.perf_counter()
    subprocess.run(["sh", "-c", 'for f in *.zip; do unzip -p -C "$f" FILE_ID.DIZ; done'], cwd=files,
                   stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build directory (its bin/ holds the programs)")
    parser.add_argument("--archives", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    build_bin = pathlib.Path(args.build).resolve() / "bin"
    for program in ("morvelan", "PKUNZIP.EXE"):
        if not (build_bin / program).exists():
            sys.exit("%s not found in %s: build first" % (program, build_bin))

    with tempfile.TemporaryDirectory(prefix="morvelan-bench-") as temp:
        temp_dir = pathlib.Path(temp)
        archives = temp_dir / "archives"
        archives.mkdir()
        make_archives(archives, args.archives)
        morvelan_times, loop_times = [], []
        for round_number in range(args.rounds):
            board = make_board(temp_dir / ("round%d" % round_number), build_bin, archives)
            morvelan_times.append(run_morvelan(board))
            check_list(board, args.archives)
            loop_times.append(run_loop(board["files"]))

    morvelan_median = statistics.median(morvelan_times)
    loop_median = statistics.median(loop_times)
    print("%d ZIP archives, %d rounds, median wall time" % (args.archives, args.rounds))
    print("  morvelan run     %.3f s" % morvelan_median)
    print("  unzip -p loop    %.3f s" % loop_median)
    # The machine's load shifts between rounds; each round times both back to back.
    ratios = [m / l for m, l in zip(morvelan_times, loop_times)]
    print("  ratio            %.2f (morvelan / loop; at most 1 is the target)" % (morvelan_median / loop_median))
    print("  ratio per round  %s" % " ".join("%.2f" % r for r in ratios))


if __name__ == "__main__":
    main()
