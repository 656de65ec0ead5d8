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


def sampling_entry(followers):
    """Followers ({token: count}) by descending count, ties by token, with
    their running totals for sampling: (tokens, cumulative, total)."""
    items = sorted(followers.items(), key=lambda kv: (-kv[1], kv[0]))
    cumulative = []
    total = 0
    for _, c in items:
        total += c
        cumulative.append(total)
    return [t for t, _ in items], cumulative, total


class BigramModel:
    def __init__(self, sentences):
        counts = {}
        for tokens in sentences:
            prev = START
            for t in tokens + [END]:
                followers = counts.setdefault(prev, {})
                followers[t] = followers.get(t, 0) + 1
                prev = t
        self.table = {prev: sampling_entry(counts[prev]) for prev in sorted(counts)}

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


def wrap(paragraph, width):
    """Greedy line filling at `width` columns, as plain-text files are."""
    lines = []
    line = ""
    for word in paragraph.split(" "):
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = word if not line else line + " " + word
    if line:
        lines.append(line)
    return "\n".join(lines)


def generate_text(model, rng, size, sentences_per_line=(1, 6), wrap_share=0, width=72):
    """At least `size` characters of paragraphs of a few generated sentences.

    A paragraph is one line, or (with probability wrap_share / 256) filled
    into lines of `width` columns and followed by an empty line.
    """
    paragraphs = []
    length = 0
    lo, hi = sentences_per_line
    while length < size:
        count = lo + rng.below(hi - lo + 1)
        parts = []
        for _ in range(count):
            tokens = model.sentence(rng)
            if tokens:
                parts.append(detokenize(tokens))
        paragraph = "  ".join(parts)
        if rng.below(256) < wrap_share:
            paragraph = wrap(paragraph, width) + "\n\n"
        else:
            paragraph += "\n"
        paragraphs.append(paragraph)
        length += len(paragraph)
    return "".join(paragraphs)


class TrigramModel(BigramModel):
    """Word-triple statistics on top of the pairs, with a guard against
    copying: a token that would complete a run of COPY_LIMIT tokens found
    in the source is drawn again (from the pairs, after a few tries)."""

    COPY_LIMIT = 6
    MIN_CONTEXT = 2
    TRIES = 8

    def __init__(self, sentences):
        sentences = list(sentences)
        BigramModel.__init__(self, sentences)
        counts = {}
        self.seen = set()
        for tokens in sentences:
            seq = [START, START] + tokens + [END]
            for i in range(2, len(seq)):
                key = (seq[i - 2], seq[i - 1])
                followers = counts.setdefault(key, {})
                followers[seq[i]] = followers.get(seq[i], 0) + 1
            for i in range(len(seq) - self.COPY_LIMIT + 1):
                self.seen.add(tuple(seq[i:i + self.COPY_LIMIT]))
        self.triples = {}
        for key in sorted(counts):
            entry = sampling_entry(counts[key])
            if entry[2] >= self.MIN_CONTEXT:
                self.triples[key] = entry

    def sentence(self, rng, max_tokens=60):
        seq = [START, START]
        for _ in range(max_tokens):
            key = (seq[-2], seq[-1])
            t = None
            for _ in range(self.TRIES):
                if key in self.triples:
                    tokens, cumulative, total = self.triples[key]
                    candidate = tokens[bisect.bisect_right(cumulative, rng.below(total))]
                else:
                    candidate = self.next_token(seq[-1], rng)
                window = tuple(seq[-(self.COPY_LIMIT - 1):] + [candidate])
                if len(window) < self.COPY_LIMIT or window not in self.seen:
                    t = candidate
                    break
            if t is None:
                t = self.next_token(seq[-1], rng)
            if t == END:
                break
            seq.append(t)
        return seq[2:]


def modern_weights(data_dir, tokens, alpha, clip=4.0):
    """Per source token, how much more (or less) present-day English uses
    it than the source does: (p_modern / p_source) ** alpha, held within
    [1 / clip, clip], as an integer weight of 256 for 1. p_modern is the
    mean relative frequency over the encyclopedia ranks and the subtitle
    counts, p_source the relative frequency in the Brown corpus, both for
    the token lower-cased; tokens that are not a single word keep 256."""
    import wordstats
    stats = wordstats.WordStats(data_dir)
    modern = stats.probabilities(weights=(1.0, 1.0, 0.0))
    brown_total = float(sum(stats.brown_count.values()))
    weights = {}
    for t in sorted(tokens):
        w = t.lower()
        if not wordstats.is_lower_word(w) or w not in stats.brown_count:
            continue
        ratio = modern.get(w, 0.0) / (stats.brown_count[w] / brown_total)
        ratio = min(clip, max(1.0 / clip, ratio ** alpha if ratio > 0 else 0.0))
        weights[t] = int(round(256 * ratio))
    return weights


def _reweighted(entry, weights):
    tokens, cumulative, total = entry
    out = []
    running = 0
    previous = 0
    for t, c in zip(tokens, cumulative):
        running += (c - previous) * weights.get(t, 256)
        previous = c
        out.append(running)
    return (tokens, out, running)


class ModernModel(TrigramModel):
    """TrigramModel whose draws lean toward the word frequencies of
    present-day English: every follower's count is scaled by modern_weights
    (the source is from 1961; the text to compress is mostly recent). Word
    order still comes from the source's pairs and triples; only the choice
    among the followers of a context shifts. Every triple is used, also
    those seen once (MIN_CONTEXT 1): the text then keeps closer to the
    source's phrasing, which measured better than falling back to pairs."""

    MIN_CONTEXT = 1

    def __init__(self, sentences, data_dir, alpha=0.25):
        TrigramModel.__init__(self, sentences)
        vocabulary = set()
        for tokens, _, _ in self.table.values():
            vocabulary.update(tokens)
        weights = modern_weights(data_dir, vocabulary, alpha)
        self.table = {k: _reweighted(v, weights) for k, v in self.table.items()}
        self.triples = {k: _reweighted(v, weights) for k, v in self.triples.items()}
