"""Generated English-like text for the training file.

Sentences are drawn from a word-pair (bigram) model of the Brown corpus's
token statistics with a fixed-seed generator, so the output is text the
project makes itself: no sentence of the source is copied, only which token
tends to follow which.
"""

import bisect

from wordstats import BROWN

MASK64 = (1 << 64) - 1
START = "<s>"
END = "</s>"


class Rng:
    """splitmix64: small, fast and the same on every Python."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next64() % n


def brown_token_lines(data_dir):
    import os
    with open(os.path.join(data_dir, BROWN), encoding="latin-1") as f:
        for line in f:
            tokens = line.split()
            if tokens:
                yield tokens


class BigramModel:
    def __init__(self, sentences):
        counts = {}
        for tokens in sentences:
            prev = START
            for t in tokens + [END]:
                followers = counts.setdefault(prev, {})
                followers[t] = followers.get(t, 0) + 1
                prev = t
        # Per token: followers by descending count (ties by token) with the
        # running totals for sampling.
        self.table = {}
        for prev in sorted(counts):
            items = sorted(counts[prev].items(), key=lambda kv: (-kv[1], kv[0]))
            cumulative = []
            total = 0
            for _, c in items:
                total += c
                cumulative.append(total)
            self.table[prev] = ([t for t, _ in items], cumulative, total)

    def next_token(self, prev, rng):
        tokens, cumulative, total = self.table[prev]
        return tokens[bisect.bisect_right(cumulative, rng.below(total))]

    def sentence(self, rng, max_tokens=60):
        out = []
        prev = START
        while len(out) < max_tokens:
            t = self.next_token(prev, rng)
            if t == END:
                break
            out.append(t)
            prev = t
        return out


ATTACH_LEFT = {".", ",", ";", ":", "?", "!", ")", "''", "'"}
ATTACH_RIGHT = {"(", "``"}


def detokenize(tokens):
    """Joins Brown-style tokens the way running text is written."""
    out = []
    glue = True  # no space before the next token
    for t in tokens:
        text = '"' if t in ("``", "''") else t
        if out and not glue and t not in ATTACH_LEFT:
            out.append(" ")
        out.append(text)
        glue = t in ATTACH_RIGHT
    return "".join(out)


def generate_text(model, rng, size, sentences_per_line=(1, 6)):
    """At least `size` characters: lines of a few generated sentences."""
    lines = []
    length = 0
    lo, hi = sentences_per_line
    while length < size:
        count = lo + rng.below(hi - lo + 1)
        parts = []
        for _ in range(count):
            tokens = model.sentence(rng)
            if tokens:
                parts.append(detokenize(tokens))
        line = "  ".join(parts) + "\n"
        lines.append(line)
        length += len(line)
    return "".join(lines)
