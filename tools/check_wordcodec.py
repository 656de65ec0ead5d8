#!/usr/bin/env python3
"""Checks wordcodec.py against level-0 archives of the program.

    python3 tools/check_wordcodec.py [DIR]

DIR holds inputs/, expected/NAME.L0.lx and dictionaries/ (the shared
conformance set by default; ctest runs it on tests/golden/transform).

A level-0 archive holds each file's transformed stream unchanged, so the
stream that wordcodec builds from the input, with the options and
dictionaries named in the archived stream's header, must equal it byte for
byte. Streams whose dictionary has letters beyond ASCII in charset pair 0,
or that use another pair, are outside wordcodec's scope and are skipped.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wordcodec  # noqa: E402

DEFAULT_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                            "..", "..", "shared", "conformance", "transform"))


def read_dictionary(directory, name):
    for f in sorted(os.listdir(directory)):
        if f.lower() == name.lower():
            with open(os.path.join(directory, f), "rb") as fh:
                return fh.read()
    raise FileNotFoundError(name)


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_DIR
    dictionaries = os.path.join(base, "dictionaries")
    failures = checked = 0
    for name in sorted(os.listdir(os.path.join(base, "inputs"))):
        with open(os.path.join(base, "expected", name + ".L0.lx"), "rb") as f:
            archive = f.read()
        with open(os.path.join(base, "inputs", name), "rb") as f:
            data = f.read()
        rest = archive[archive.index(b"\x1a") + 1:]
        if rest[0] != 4 or len(rest) < 10:
            continue  # stored without the transform
        s = rest[1:]
        length = int.from_bytes(s[:4], "big")
        byte1, byte2 = s[4], s[5]
        options = 0x40 | wordcodec.PARTIAL_MATCHES
        options |= wordcodec.USE_DICTIONARY if byte1 & 0x40 else 0
        options |= wordcodec.PAD_PUNCTUATION if byte1 & 0x10 else 0
        options |= wordcodec.CODE_CAPITALS if byte2 & 0x20 else 0
        options |= wordcodec.FOLD_UTF8 if byte2 & 0x10 else 0
        row, short_len = s[6], s[7]
        short_suffix = s[8:8 + short_len]
        main_suffix = s[9 + short_len:9 + short_len + s[8 + short_len]]
        files = []
        if short_suffix:
            files.append(read_dictionary(dictionaries, "temp_VOKA_dict_sh%s.dic" % short_suffix.decode()))
        if main_suffix:
            files.append(read_dictionary(dictionaries, "temp_VOKA_dict%s.dic" % main_suffix.decode()))
        if row != 0 or any(b >= 0x80 for b in files[-1].split(b"\n")[2]):
            print("%-20s skipped (letters beyond ASCII)" % name)
            continue
        table = wordcodec.WordTable([wordcodec.read_dictionary_words(d) for d in files])
        # The archived options are what the encoder ended with; starting with
        # folding on must end there too.
        final, body = wordcodec.encode_words(data, table, options | wordcodec.FOLD_UTF8)
        if not options & wordcodec.FOLD_UTF8 and any(b >= 0x80 for b in data):
            final &= ~wordcodec.FOLD_UTF8
        mine = wordcodec.stream(body, final if options & wordcodec.FOLD_UTF8 else options,
                                row, short_suffix, main_suffix)
        checked += 1
        ok = mine == s[:length]
        failures += not ok
        print("%-20s %s" % (name, "OK" if ok else "DIFFERS"))
    print("%d streams checked, %d differ" % (checked, failures))
    sys.exit(1 if failures or not checked else 0)


if __name__ == "__main__":
    main()
