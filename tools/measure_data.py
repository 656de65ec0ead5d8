#!/usr/bin/env python3
"""Measures candidate data: archive sizes of unseen text per candidate.

    python3 tools/measure_data.py --lumex build/lumex \\
        NAME=DICTIONARY_DIR,TRAINING_FILE  [NAME=...]  [--files F...] [--level 4]

Each candidate is a directory of dictionary files (placed beside a copy of
the program) and a training file (placed in the working directory). Every
candidate compresses every file at the given level; the runs go in parallel,
compression only (the benchmark checks round trips). Prints one line per
candidate with the archive size of each file and their sum.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))


def prepare(candidate, binary, scratch):
    name, value = candidate.split("=", 1)
    dictionaries, training = value.split(",", 1)
    home = tempfile.mkdtemp(dir=scratch)
    shutil.copy2(binary, os.path.join(home, "lumex"))
    if dictionaries and dictionaries != "-":
        for f in sorted(os.listdir(dictionaries)):
            if f.lower().startswith("temp_voka_dict") and f.lower().endswith(".dic"):
                shutil.copy2(os.path.join(dictionaries, f), home)
    return name, os.path.join(home, "lumex"), os.path.abspath(training)


def compress(program, training, path, level, scratch):
    work = tempfile.mkdtemp(dir=scratch)
    name = os.path.basename(path)
    shutil.copyfile(path, os.path.join(work, name))
    shutil.copyfile(training, os.path.join(work, "to_train_models.dic"))
    subprocess.run([program, "-%d" % level, "a.lx", name], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    size = os.path.getsize(os.path.join(work, "a.lx"))
    shutil.rmtree(work)
    return size


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("candidates", nargs="+", help="NAME=DICTIONARY_DIR,TRAINING_FILE ('-' for no dictionaries)")
    ap.add_argument("--lumex", default=os.path.join(ROOT, "build", "lumex"))
    ap.add_argument("--files", nargs="*", help="files to compress (default: the corpus)")
    ap.add_argument("--level", type=int, default=4)
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 2))
    args = ap.parse_args()
    files = args.files or [os.path.join(CORPUS, f) for f in sorted(os.listdir(CORPUS)) if f.endswith(".txt")]
    scratch = tempfile.mkdtemp(prefix="lumex-measure-")
    try:
        prepared = [prepare(c, os.path.abspath(args.lumex), scratch) for c in args.candidates]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = {(n, f): pool.submit(compress, p, t, f, args.level, scratch)
                    for n, p, t in prepared for f in files}
            print("%-24s %s %12s" % ("candidate", " ".join("%14s" % os.path.basename(f)[:14] for f in files), "sum"))
            for n, _, _ in prepared:
                sizes = [jobs[(n, f)].result() for f in files]
                print("%-24s %s %12d" % (n, " ".join("%14d" % s for s in sizes), sum(sizes)), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
