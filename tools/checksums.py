"""The data checksum file, data/SHA256SUMS, in the format of `sha256sum`.

Each builder records the SHA-256 of every file it writes there and, with
--check, rebuilds its files in memory and compares them with the recorded
hashes and with the committed files.
"""

import hashlib
import os
import sys

TOOLS_DIR = os.path.dirname(os.path.abspath(__file__))
DATA_DIR = os.path.normpath(os.path.join(TOOLS_DIR, "..", "data"))
SUMS_NAME = "SHA256SUMS"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read_sums(data_dir=DATA_DIR):
    sums = {}
    path = os.path.join(data_dir, SUMS_NAME)
    if os.path.exists(path):
        with open(path, encoding="ascii") as f:
            for line in f:
                digest, name = line.rstrip("\n").split("  ", 1)
                sums[name] = digest
    return sums


def write_outputs(outputs, data_dir=DATA_DIR, stale_prefix=None):
    """Writes the files {name: bytes} and records their hashes.

    stale_prefix: files of data_dir starting with it that are not among the
    outputs are removed (and dropped from the sums), so a rebuild that ships
    fewer dictionaries leaves none behind.
    """
    os.makedirs(data_dir, exist_ok=True)
    sums = read_sums(data_dir)
    if stale_prefix is not None:
        for name in sorted(os.listdir(data_dir)):
            if name.startswith(stale_prefix) and name not in outputs:
                os.remove(os.path.join(data_dir, name))
                sums.pop(name, None)
    for name in sorted(outputs):
        with open(os.path.join(data_dir, name), "wb") as f:
            f.write(outputs[name])
        sums[name] = sha256(outputs[name])
        print("%s  %d bytes  %s" % (name, len(outputs[name]), sums[name]))
    with open(os.path.join(data_dir, SUMS_NAME), "w", encoding="ascii", newline="\n") as f:
        for name in sorted(sums):
            f.write("%s  %s\n" % (sums[name], name))


def check_outputs(outputs, data_dir=DATA_DIR):
    """Compares rebuilt files with the recorded hashes and the files on disk.

    Returns 0 when everything matches, 1 otherwise (with a message per file).
    """
    sums = read_sums(data_dir)
    bad = 0
    for name in sorted(outputs):
        digest = sha256(outputs[name])
        path = os.path.join(data_dir, name)
        on_disk = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                on_disk = sha256(f.read())
        if sums.get(name) != digest:
            print("%s: rebuilt hash %s, recorded %s" % (name, digest, sums.get(name)))
            bad = 1
        elif on_disk != digest:
            print("%s: file on disk differs from the rebuilt one" % name)
            bad = 1
        else:
            print("%s: OK %s" % (name, digest))
    return bad


def finish(outputs, check, stale_prefix=None):
    if check:
        sys.exit(check_outputs(outputs))
    write_outputs(outputs, stale_prefix=stale_prefix)
