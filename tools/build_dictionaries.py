#!/usr/bin/env python3
"""Builds the shipped dictionary file in data/ from the word lists.

    python3 tools/build_dictionaries.py            rebuild data/, record the hash
    python3 tools/build_dictionaries.py --check    rebuild in memory, compare
    python3 tools/build_dictionaries.py --order freq --out DIR   write a variant

Word set: 44880 words chosen by their combined frequency over the three
sources (encyclopedia ranks, subtitle counts, Brown counts), tier by tier,
each taking an index in the program's word hash: a tier only admits words
that its code makes shorter, and the three-byte words are weighted by the
letters they save (see the selection options below).

Orders (the code of a word is its line number in the word list):
  cluster  (shipped) three code-length tiers by frequency: the first 80
           words get one-byte codes, the next 3840 two bytes, the rest
           three. Within each tier, words used in similar places get codes
           with long shared bit prefixes: similarity comes from the words'
           neighbours in the Brown corpus (words with few examples lean on
           the words sharing their ending), and tools/order_words.cpp
           (compiled here with the C++ compiler in $CXX, default c++) splits
           the words along the bit tree of the codes.
  freq     descending frequency (the baseline).

Selection options (the defaults are the measured best and build the shipped file;
--score mean --rule none --length-power 0 gives the earlier, plain selection):
  --score mean|blend|geo   how the three sources are combined: mean is
           the arithmetic mean; geo the geometric mean of the smoothed
           frequencies (a word one source lacks gets half a count there),
           which keeps words frequent in every kind of text; blend the
           geometric mean of the two.
  --rule gain      a word takes a two-byte code only with 3 letters or more
           and a three-byte code only with 4 or more (a code no shorter
           than the word gains nothing; such a word is spelled instead).
  --length-power P the three-byte words are chosen by
           score * (letters - 3) ** P, the letters a code saves (P = 1) or
           a damped version of that (spelled letters after the first few
           are cheap to code).
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import checksums  # noqa: E402
import dicfile  # noqa: E402
import textgen  # noqa: E402
import wordstats  # noqa: E402

MAIN_NAME = "temp_VOKA_dict_eng.dic"
DICTIONARY_PREFIX = "temp_VOKA_dict"
TOOLS_DIR = os.path.dirname(os.path.abspath(__file__))

TIER_ENDS = (80, 3920, dicfile.MAX_WORDS)  # one-, two- and three-byte codes
CONTEXT_FEATURES = 2000  # most frequent Brown tokens that serve as neighbour features
FAR_WEIGHT = 0.5         # weight of the neighbours two tokens away
TRUST_COUNT = 5.0        # a word with this many examples is half trusted
SCALE_CAP = 4.0          # bounds of a word's occurrence weight in the exchange objective
SEEDS = 8                # embedding seeds tried by the ordering helper
PARALLEL_HELPERS = 4     # helper runs at a time


SELECTION = {"score": "blend", "min_length": (1, 3, 4), "length_power": 0.5}  # set by the options

RULES = {  # the fewest letters a word needs in the one-, two- and three-byte tiers
    "none": (1, 1, 1),
    "gain": (1, 3, 4),  # two- and three-byte codes shorter than the word
}


def selected_words(stats, excluded=frozenset()):
    """The candidates that take indexes, as strings, tier by tier in
    descending score (a word a tier does not admit waits for a later tier
    or is left out)."""
    score = stats.scores(SELECTION["score"])
    by_score = [w for w in wordstats.by_descending(score) if w not in excluded]
    three_byte = by_score
    power = SELECTION["length_power"]
    if power:
        # Three-byte codes: a word's gain grows with the letters it saves.
        shortest = SELECTION["min_length"][2]
        three_byte = wordstats.by_descending(
            {w: score[w] * max(1, len(w) - shortest + 1) ** power for w in by_score})
    table = {}
    placed = []
    used = set()
    for tier, end in enumerate(TIER_ENDS):
        for w in three_byte if tier == 2 else by_score:
            if len(placed) >= end:
                break
            if w in used or len(w) < SELECTION["min_length"][tier]:
                continue
            used.add(w)
            placed.extend(dicfile.place_words([w.encode("ascii")], limit=1, table=table))
    return [w.decode("ascii") for w in placed]


def brown_token_sequences(stats):
    """Brown lines as token lists: lower-case words, <num>, punctuation."""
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
    """Per word {feature: count}: its neighbours among the frequent tokens.

    Feature numbers: 2k + side for the token k (k = CONTEXT_FEATURES for
    any other token) one place to the left (side 0) or right (side 1);
    the same plus 2 (CONTEXT_FEATURES + 1) for two places away, counted
    with FAR_WEIGHT.
    """
    sequences = list(brown_token_sequences(stats))
    frequency = {}
    for seq in sequences:
        for t in seq:
            frequency[t] = frequency.get(t, 0) + 1
    features = sorted(frequency, key=lambda t: (-frequency[t], t))[:CONTEXT_FEATURES]
    feature_index = {t: i for i, t in enumerate(features)}
    other = len(features)
    far = 2 * (other + 1)
    wanted = set(words)
    counts = {w: {} for w in words}
    for seq in sequences:
        for i in range(1, len(seq) - 1):
            w = seq[i]
            if w not in wanted:
                continue
            c = counts[w]
            for f, v in ((2 * feature_index.get(seq[i - 1], other), 1.0),
                         (2 * feature_index.get(seq[i + 1], other) + 1, 1.0)):
                c[f] = c.get(f, 0) + v
            if i >= 2:
                f = far + 2 * feature_index.get(seq[i - 2], other)
                c[f] = c.get(f, 0) + FAR_WEIGHT
            if i + 2 < len(seq):
                f = far + 2 * feature_index.get(seq[i + 2], other) + 1
                c[f] = c.get(f, 0) + FAR_WEIGHT
    return counts, far


def occurrence_scales(stats, words, counts, far):
    """Per word, the weight of its Brown occurrences in the exchange objective.

    Brown is one corpus of 1961; a word's share of the mean frequency over
    all three sources, divided by its share of the Brown occurrences, makes
    the objective count words about as often as English in general uses
    them (bounded to 1/SCALE_CAP .. SCALE_CAP, as few examples say little).
    """
    p = stats.probabilities()
    examples = [sum(v for f, v in counts[w].items() if f < far and f % 2 == 0) for w in words]
    p_sum = sum(p.get(w, 0.0) for w in words)
    e_sum = sum(examples)
    scales = []
    for w, e in zip(words, examples):
        r = (p.get(w, 0.0) / p_sum) / (e / e_sum) if e > 0 else 1.0
        scales.append(min(SCALE_CAP, max(1.0 / SCALE_CAP, r)))
    return scales


def compile_helper(source, directory):
    binary = os.path.join(directory, os.path.splitext(os.path.basename(source))[0])
    compiler = os.environ.get("CXX", "c++")
    subprocess.run([compiler, "-O2", "-std=c++17", "-ffp-contract=off", "-o", binary, source], check=True)
    return binary


def cluster_order(stats):
    """The clustered order, with every word keeping its index.

    Reordering changes which words come first in the hash table, so a word
    can lose all three slots to earlier ones; such words are left out, the
    next candidates take their places, and the order is made again.
    """
    excluded = set()
    while True:
        words = order_selection(stats, selected_words(stats, excluded))
        encoded = [w.encode("ascii") for w in words]
        placed = set(dicfile.place_words(encoded))
        dropped = [w for w, e in zip(words, encoded) if e not in placed]
        if not dropped:
            return words
        excluded.update(dropped)


def order_selection(stats, words):
    counts, far = context_counts(stats, words)
    groups = {}

    def group(key):
        if key not in groups:
            groups[key] = len(groups)
        return groups[key]

    lines = []
    for i, w in enumerate(words):
        tier = next(t for t, end in enumerate(TIER_ENDS) if i < end)
        c = counts[w]
        examples = sum(v for f, v in c.items() if f < far and f % 2 == 0)
        trust = examples / (examples + TRUST_COUNT)
        group_a = group("3" + w[-3:]) if len(w) > 3 else -1
        group_b = group("2" + w[-2:]) if len(w) > 2 else -1
        pairs = " ".join("%d %g" % (f, c[f]) for f in sorted(c))
        lines.append("%d %.6f %d %d %d %s" % (tier, trust, group_a, group_b, len(c), pairs))
    text = "%d %d\n%s\n" % (len(words), len(groups), "\n".join(lines))
    with tempfile.TemporaryDirectory() as tmp:
        helper = compile_helper(os.path.join(TOOLS_DIR, "order_words.cpp"), tmp)
        scale_file = os.path.join(tmp, "scales.txt")
        with open(scale_file, "w") as f:
            f.write("".join("%.6f\n" % x for x in occurrence_scales(stats, words, counts, far)))
        args = ["-far", str(far), "-scale", scale_file]
        # The helper's embedding starts from a seeded random subspace, and the
        # top splits of the order depend on it; keep the order whose first
        # bytes tell most about the words' neighbours (ties: lower seed).
        input_file = os.path.join(tmp, "input.txt")
        with open(input_file, "w") as f:
            f.write(text)
        results = []
        for first in range(0, SEEDS, PARALLEL_HELPERS):
            runs = []
            for seed in range(first, min(SEEDS, first + PARALLEL_HELPERS)):
                output = open(os.path.join(tmp, "order%d.txt" % seed), "w+b")
                with open(input_file, "rb") as source:
                    runs.append((seed, output, subprocess.Popen([helper] + args + ["-seed", str(seed), "-objective"],
                                                                stdin=source, stdout=output)))
            for seed, output, proc in runs:
                if proc.wait() != 0:
                    raise RuntimeError("order_words failed")
                output.seek(0)
                objective, rest = output.read().split(b"\n", 1)
                output.close()
                results.append((-float(objective), seed, rest))
        results.sort(key=lambda r: (r[0], r[1]))
        out = results[0][2]
    order = [int(x) for x in out.split()]
    assert sorted(order) == list(range(len(words)))
    return [words[i] for i in order]


ORDERS = {
    "cluster": cluster_order,
    "freq": lambda stats: selected_words(stats),
}


def build(stats, order):
    words = [w.encode("ascii") for w in ORDERS[order](stats)]
    # Every word must keep its index when the program loads the list.
    assert dicfile.place_words(words) == words
    comment = "words, order %s, built by tools/build_dictionaries.py" % order
    return {MAIN_NAME: dicfile.dictionary_bytes(words, comment)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--check", action="store_true", help="verify data/ instead of writing")
    ap.add_argument("--order", default="cluster", choices=sorted(ORDERS))
    ap.add_argument("--data", default=wordstats.DEFAULT_DATA_DIR, help="word-list directory")
    ap.add_argument("--out", help="write into this directory instead of data/ (no hashes)")
    ap.add_argument("--score", default="blend", choices=sorted(wordstats.SCORES),
                    help="how the per-source frequencies are combined")
    ap.add_argument("--rule", default="gain", choices=sorted(RULES),
                    help="which word lengths each code tier admits")
    ap.add_argument("--length-power", type=float, default=0.5,
                    help="three-byte words by score * (letters - 3) ** this")
    args = ap.parse_args()
    wordstats.require_word_lists(args.data)
    SELECTION.update(score=args.score, min_length=RULES[args.rule], length_power=args.length_power)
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
