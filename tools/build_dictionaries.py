#!/usr/bin/env python3
"""Builds the shipped dictionary files in data/ from the word lists.

    python3 tools/build_dictionaries.py            rebuild data/*.dic, record hashes
    python3 tools/build_dictionaries.py --check    rebuild in memory, compare
    python3 tools/build_dictionaries.py --order freq --out DIR   try a variant

Word set: the 44880 words with the highest mean relative frequency over the
three sources (encyclopedia ranks, subtitle counts, Brown counts).
Orders:
  freq     descending frequency
  cluster  the same three code-length tiers (the first 80 words, the next
           3840, the rest), each ordered so that words used in similar
           places (similar neighbours in the Brown corpus; words without
           enough examples take the profile of words with their ending) get
           nearby codes; tools/order_words.cpp does the ordering
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import checksums  # noqa: E402
import dicfile  # noqa: E402
import wordstats  # noqa: E402

MAIN_NAME = "temp_VOKA_dict_eng.dic"
DICTIONARY_PREFIX = "temp_VOKA_dict"


TIER_ENDS = (80, 3920, dicfile.MAX_WORDS)
CONTEXT_FEATURES = int(os.environ.get("LX_FEATS", "1000"))   # most frequent Brown tokens used as neighbour features
WIDE = int(os.environ.get("LX_WIDE", "0"))
TRUST_COUNT = 5.0         # a word with this many examples is half trusted
TOOLS_DIR = os.path.dirname(os.path.abspath(__file__))


def frequency_order(stats):
    return wordstats.by_descending(stats.probabilities())


def selected_words(stats):
    """The frequency-ordered candidates that get indexes, as strings."""
    candidates = [w.encode("ascii") for w in frequency_order(stats)]
    return [w.decode("ascii") for w in dicfile.place_words(candidates)]


def brown_token_sequences(stats):
    """Brown lines as token lists: lower-case words and punctuation marks."""
    import textgen
    for tokens in textgen.brown_token_lines(stats.data_dir):
        seq = ["<s>"]
        for t in tokens:
            if any(ch.isalpha() for ch in t):
                seq.extend(w.lower() for w in wordstats.split_words(t))
            elif any(ch.isdigit() for ch in t):
                seq.append("<num>")
            else:
                seq.append(t)
        seq.append("</s>")
        yield seq


def context_counts(stats, words):
    """Per word, its left and right neighbours among the frequent tokens."""
    sequences = list(brown_token_sequences(stats))
    frequency = {}
    for seq in sequences:
        for t in seq:
            frequency[t] = frequency.get(t, 0) + 1
    features = sorted(frequency, key=lambda t: (-frequency[t], t))[:CONTEXT_FEATURES]
    feature_index = {t: i for i, t in enumerate(features)}
    other = len(features)
    wanted = set(words)
    counts = {w: {} for w in words}
    for seq in sequences:
        for i in range(1, len(seq) - 1):
            w = seq[i]
            if w not in wanted:
                continue
            c = counts[w]
            left = 2 * feature_index.get(seq[i - 1], other)
            right = 2 * feature_index.get(seq[i + 1], other) + 1
            c[left] = c.get(left, 0) + 1
            c[right] = c.get(right, 0) + 1
            if WIDE:
                base = 2 * (other + 1)
                if i >= 2:
                    f = base + 2 * feature_index.get(seq[i - 2], other)
                    c[f] = c.get(f, 0) + 0.5
                if i + 2 < len(seq):
                    f = base + 2 * feature_index.get(seq[i + 2], other) + 1
                    c[f] = c.get(f, 0) + 0.5
    return counts


def compile_helper(source, directory):
    binary = os.path.join(directory, os.path.splitext(os.path.basename(source))[0])
    compiler = os.environ.get("CXX", "c++")
    subprocess.run([compiler, "-O2", "-std=c++17", "-ffp-contract=off", "-o", binary, source], check=True)
    return binary


def cluster_order(stats):
    words = selected_words(stats)
    counts = context_counts(stats, words)
    groups = {}

    def group(key):
        if key not in groups:
            groups[key] = len(groups)
        return groups[key]

    lines = []
    for i, w in enumerate(words):
        tier = next(t for t, end in enumerate(TIER_ENDS) if i < end)
        c = counts[w]
        examples = sum(v for f, v in c.items() if f < 2 * (CONTEXT_FEATURES + 1)) / 2.0
        weight = examples / (examples + TRUST_COUNT)
        group_a = group("3" + w[-3:]) if len(w) > 3 else -1
        group_b = group("2" + w[-2:]) if len(w) > 2 else -1
        pairs = " ".join("%d %g" % (f, c[f]) for f in sorted(c))
        lines.append("%d %.6f %d %d %d %s" % (tier, weight, group_a, group_b, len(c), pairs))
    text = "%d %d\n%s\n" % (len(words), len(groups), "\n".join(lines))
    with tempfile.TemporaryDirectory() as tmp:
        helper = compile_helper(os.path.join(TOOLS_DIR, "order_words.cpp"), tmp)
        out = subprocess.run([helper], input=text.encode("ascii"), stdout=subprocess.PIPE, check=True).stdout
    order = [int(x) for x in out.split()]
    assert sorted(order) == list(range(len(words)))
    return [words[i] for i in order]


ORDERS = {
    "freq": frequency_order,
    "cluster": cluster_order,
}


def build(stats, order):
    candidates = [w.encode("ascii") for w in ORDERS[order](stats)]
    words = dicfile.place_words(candidates)
    comment = "words, order %s, built by tools/build_dictionaries.py" % order
    return {MAIN_NAME: dicfile.dictionary_bytes(words, comment)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--check", action="store_true", help="verify data/ instead of writing")
    ap.add_argument("--order", default="freq", choices=sorted(ORDERS))
    ap.add_argument("--data", default=wordstats.DEFAULT_DATA_DIR, help="word-list directory")
    ap.add_argument("--out", help="write into this directory instead of data/ (no hashes)")
    args = ap.parse_args()
    outputs = build(wordstats.WordStats(args.data), args.order)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        for name, data in sorted(outputs.items()):
            with open(os.path.join(args.out, name), "wb") as f:
                f.write(data)
        return
    checksums.finish(outputs, args.check, stale_prefix=DICTIONARY_PREFIX)


if __name__ == "__main__":
    main()
