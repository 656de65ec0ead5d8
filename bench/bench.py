#!/usr/bin/env python3
"""Compression benchmark: lumex at several levels against the usual peers.

    python3 bench/bench.py [FILE...]                 the corpus files by default
    python3 bench/bench.py --lumex-only --levels 4   quick lumex-only run

For every file it compresses and decompresses with each program, checks the
round trip, and prints one table: compressed bytes, bits per character,
compress and decompress speed (KiB of input per second, wall clock), peak
resident memory of the slower direction, and for each lumex row the ratio of
its size to the zpaq -m5 row of the same run. The tables go to standard
output and to OUT/results.md, the chart to OUT/chart.png (gnuplot).

Missing peers are installed with apt-get unless --no-install is given; a
peer that stays missing is left out of the tables. Runs are sequential so
the timings do not disturb each other.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
DEFAULT_CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))
TIME = "/usr/bin/time"
TRAINING_NAME = "to_train_models.dic"


class Peer:
    """A compressor run as a black box: commands to pack and unpack IN/OUT."""

    def __init__(self, label, tool, package, compress, decompress, archive_name):
        self.label = label
        self.tool = tool
        self.package = package
        self.compress = compress        # argv with {in} {arc}, run in the work dir
        self.decompress = decompress    # argv with {arc} {out}, output file written by shell
        self.archive_name = archive_name


PEERS = [
    Peer("xz -9e", "xz", "xz-utils",
         "xz -9e -k -c {in} > {arc}", "xz -d -c {arc} > {out}", "f.xz"),
    Peer("zstd --ultra -22 --long=27", "zstd", "zstd",
         "zstd -q --ultra -22 --long=27 -c {in} > {arc}", "zstd -q -d --long=27 -c {arc} > {out}", "f.zst"),
    Peer("bzip2 -9", "bzip2", "bzip2",
         "bzip2 -9 -k -c {in} > {arc}", "bzip2 -d -c {arc} > {out}", "f.bz2"),
    Peer("brotli -q 11 -w 24", "brotli", "brotli",
         "brotli -q 11 -w 24 -c {in} > {arc}", "brotli -d -c {arc} > {out}", "f.br"),
    Peer("7zz PPMd mem=1g o=32", "7zz", "7zip",
         "7zz a -bd -bso0 -m0=PPMd:mem=1g:o=32 {arc} {in}", "7zz e -bd -bso0 -so {arc} > {out}", "f.7z"),
    Peer("zpaq -m5", "zpaq", "zpaq",
         "zpaq a {arc} {in} -m5 > /dev/null 2>&1", "zpaq x {arc} -to unpacked > /dev/null 2>&1 && mv unpacked/{in} {out}",
         "f.zpaq"),
]


def install_missing(peers, allow):
    missing = [p for p in peers if shutil.which(p.tool) is None]
    allow = allow and shutil.which("apt-get") is not None
    if missing and allow:
        packages = sorted({p.package for p in missing})
        print("installing with apt-get: %s" % " ".join(packages), file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.call(["apt-get", "install", "-y", "-q"] + packages, env=env,
                        stdout=subprocess.DEVNULL)
    if shutil.which("gnuplot") is None and allow:
        subprocess.call(["apt-get", "install", "-y", "-q", "gnuplot-nox"],
                        env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), stdout=subprocess.DEVNULL)
    present = [p for p in peers if shutil.which(p.tool) is not None]
    for p in peers:
        if p not in present:
            print("left out (not installed): %s" % p.label, file=sys.stderr)
    return present


def timed(command, cwd):
    """Runs a shell command under GNU time; returns (wall seconds, peak KiB).

    The wall time is taken here with a high-resolution clock (GNU time
    reports hundredths only); GNU time gives the peak resident set size.
    """
    report = os.path.join(cwd, ".time")
    full = [TIME, "-v", "-o", report, "sh", "-c", command]
    start = time.perf_counter()
    result = subprocess.run(full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    with open(report) as f:
        text = f.read()
    os.remove(report)
    if result.returncode != 0:
        raise RuntimeError("failed (%d): %s\n%s" % (result.returncode, command, result.stderr.decode(errors="replace")))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return seconds, rss


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x = fa.read(1 << 20)
            y = fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def run_peer(peer, path, scratch):
    work = tempfile.mkdtemp(dir=scratch)
    name = os.path.basename(path)
    shutil.copyfile(path, os.path.join(work, name))
    ctime, cmem = timed(peer.compress.format(**{"in": name, "arc": peer.archive_name}), work)
    size = os.path.getsize(os.path.join(work, peer.archive_name))
    dtime, dmem = timed(peer.decompress.format(arc=peer.archive_name, out="restored", **{"in": name}), work)
    ok = same_file(path, os.path.join(work, "restored"))
    shutil.rmtree(work)
    return dict(label=peer.label, size=size, ctime=ctime, dtime=dtime, mem=max(cmem, dmem), ok=ok)


def lumex_home(binary, dictionaries, scratch):
    """A directory holding the program and the dictionaries it should find."""
    if dictionaries is None:
        return binary
    home = tempfile.mkdtemp(dir=scratch)
    copy = os.path.join(home, "lumex")
    shutil.copy2(binary, copy)
    for f in sorted(os.listdir(dictionaries)):
        if f.lower().startswith("temp_voka_dict") and f.lower().endswith(".dic"):
            shutil.copy2(os.path.join(dictionaries, f), home)
    return copy


def run_lumex(binary, level, path, training, scratch):
    pack = tempfile.mkdtemp(dir=scratch)
    unpack = tempfile.mkdtemp(dir=scratch)
    name = os.path.basename(path)
    shutil.copyfile(path, os.path.join(pack, name))
    for d in (pack, unpack):
        os.symlink(os.path.abspath(training), os.path.join(d, TRAINING_NAME))
    ctime, cmem = timed("%s -%d archive.lx %s" % (binary, level, name), pack)
    size = os.path.getsize(os.path.join(pack, "archive.lx"))
    shutil.move(os.path.join(pack, "archive.lx"), os.path.join(unpack, "archive.lx"))
    dtime, dmem = timed("%s archive.lx" % binary, unpack)
    restored = os.path.join(unpack, name)
    ok = os.path.exists(restored) and same_file(path, restored)
    shutil.rmtree(pack)
    shutil.rmtree(unpack)
    return dict(label="lumex -%d" % level, size=size, ctime=ctime, dtime=dtime,
                mem=max(cmem, dmem), ok=ok, lumex=True)


def speed(nbytes, seconds):
    return nbytes / 1024.0 / seconds if seconds > 0 else float("inf")


def format_table(path, nbytes, rows):
    zpaq = next((r["size"] for r in rows if r["label"] == "zpaq -m5"), None)
    lines = ["### %s (%d bytes)" % (os.path.basename(path), nbytes), "",
             "| program | bytes | bpc | compress KiB/s | decompress KiB/s | peak MiB | vs zpaq -m5 |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        ratio = ""
        if r.get("lumex") and zpaq:
            ratio = "%.3f" % (r["size"] / float(zpaq))
        flag = "" if r["ok"] else " (ROUND TRIP FAILED)"
        lines.append("| %s%s | %d | %.4f | %.1f | %.1f | %.1f | %s |" % (
            r["label"], flag, r["size"], 8.0 * r["size"] / nbytes, speed(nbytes, r["ctime"]),
            speed(nbytes, r["dtime"]), r["mem"] / 1024.0, ratio))
    return "\n".join(lines) + "\n"


def machine_description(binary):
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    compiler = flags = "unknown"
    build_dir = os.path.dirname(os.path.abspath(binary))
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as f:
            m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", f.read(), re.M)
        if m:
            out = subprocess.run([m.group(1), "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            compiler = out.stdout.decode(errors="replace").split("\n")[0]
    # The flags the library was really compiled with.
    flags_file = os.path.join(build_dir, "CMakeFiles", "lumex_model.dir", "flags.make")
    if os.path.exists(flags_file):
        with open(flags_file) as f:
            m = re.search(r"^CXX_FLAGS = (.*)$", f.read(), re.M)
        if m:
            flags = m.group(1).strip()
    return ["machine: %s, %s, %d CPUs" % (cpu, platform.system(), os.cpu_count() or 0),
            "compiler: %s, flags %s" % (compiler, flags),
            "date: %s" % datetime.date.today().isoformat()]


def write_chart(results, out_dir):
    """Bits per character per program, one cluster per file."""
    if shutil.which("gnuplot") is None:
        print("gnuplot not found: no chart", file=sys.stderr)
        return None
    labels = []
    for _, _, rows in results:
        for r in rows:
            if r["label"] not in labels:
                labels.append(r["label"])
    data = os.path.join(out_dir, "chart.dat")
    with open(data, "w") as f:
        f.write("program " + " ".join('"%s"' % os.path.basename(p) for p, _, _ in results) + "\n")
        for label in labels:
            values = []
            for _, nbytes, rows in results:
                r = next((r for r in rows if r["label"] == label), None)
                values.append("%.4f" % (8.0 * r["size"] / nbytes) if r else "NaN")
            f.write('"%s" %s\n' % (label, " ".join(values)))
    png = os.path.join(out_dir, "chart.png")
    script = """
set terminal pngcairo size 1100,560 font "sans,10"
set output '%s'
set title "Compressed size in bits per character (lower is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set ylabel "bits per character"
set yrange [0:*]
set grid ytics
set xtics rotate by -25 nomirror
set key top left
plot for [i=2:%d] '%s' using i:xtic(1) title columnheader(i)
""" % (png, len(results) + 1, data)
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    return png


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*", help="files to measure (default: the corpus)")
    ap.add_argument("--lumex", default=os.path.join(ROOT, "build", "lumex"), help="the lumex binary")
    ap.add_argument("--dictionaries", help="directory whose dictionaries lumex should use "
                    "(default: those beside the binary)")
    ap.add_argument("--training", default=os.path.join(ROOT, "data", TRAINING_NAME))
    ap.add_argument("--levels", default="1,4,6", help="lumex levels, comma-separated")
    ap.add_argument("--lumex-only", action="store_true", help="leave out the peers")
    ap.add_argument("--no-install", action="store_true", help="do not apt-get missing peers")
    ap.add_argument("--out", default=os.path.join(HERE, "out"), help="directory for results.md and chart.png")
    args = ap.parse_args()

    if not args.files and not os.path.isdir(DEFAULT_CORPUS):
        sys.exit("nothing to measure: the corpus directory %s is missing.\n"
                 "Give the files instead: make bench FILES=\"a.txt b.txt\" "
                 "or python3 bench/bench.py a.txt b.txt" % DEFAULT_CORPUS)
    files = args.files or [os.path.join(DEFAULT_CORPUS, f) for f in sorted(os.listdir(DEFAULT_CORPUS))
                           if f.endswith(".txt")]
    missing = [f for f in files if not os.path.isfile(f)]
    if missing:
        sys.exit("no such file: %s" % ", ".join(missing))
    if not files:
        sys.exit("nothing to measure: no .txt file in %s" % DEFAULT_CORPUS)
    if not os.path.exists(args.lumex):
        sys.exit("no lumex binary at %s (build it, or pass --lumex)" % args.lumex)
    if not os.path.isfile(args.training):
        sys.exit("no training file at %s (pass --training)" % args.training)
    if not os.path.exists(TIME) and not args.no_install and shutil.which("apt-get"):
        subprocess.call(["apt-get", "install", "-y", "-q", "time"], stdout=subprocess.DEVNULL)
    if not os.path.exists(TIME):
        sys.exit("%s (GNU time, Debian package time) is needed for the memory figures" % TIME)
    peers = [] if args.lumex_only else install_missing(PEERS, not args.no_install)
    levels = [int(x) for x in args.levels.split(",") if x]
    os.makedirs(args.out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="lumex-bench-")
    try:
        binary = lumex_home(os.path.abspath(args.lumex), args.dictionaries, scratch)
        header = machine_description(args.lumex)
        header.append("lumex: %s, training file %s" % (args.lumex, args.training))
        print("\n".join(header) + "\n")
        report = ["## Benchmark", ""] + ["- " + h for h in header] + [""]
        results = []
        for path in files:
            nbytes = os.path.getsize(path)
            rows = []
            for level in levels:
                rows.append(run_lumex(binary, level, path, args.training, scratch))
                print("  %-28s %10d" % (rows[-1]["label"], rows[-1]["size"]), file=sys.stderr)
            for peer in peers:
                rows.append(run_peer(peer, path, scratch))
                print("  %-28s %10d" % (rows[-1]["label"], rows[-1]["size"]), file=sys.stderr)
            table = format_table(path, nbytes, rows)
            print(table)
            report.append(table)
            results.append((path, nbytes, rows))
        with open(os.path.join(args.out, "results.md"), "w") as f:
            f.write("\n".join(report))
        png = write_chart(results, args.out)
        if png:
            print("chart: %s" % png)
        failed = [r["label"] for _, _, rows in results for r in rows if not r["ok"]]
        if failed:
            sys.exit("round trip failed: %s" % ", ".join(failed))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
