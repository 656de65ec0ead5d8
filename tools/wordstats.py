"""Word statistics shared by the data builders.

Reads the three word lists in ../shared/data (or the directory given) and
turns them into lower-case word counts in the form the word transform sees
them: a word is a maximal run of ASCII letters, cut where its letter case
changes the way the transform's encoder cuts it (abcDef -> abc, Def;
ABc -> AB, c; AbCD -> Ab, CD).

Everything here is deterministic: counts are plain dictionaries, and every
list handed out is sorted with explicit tie-breaking.
"""

import math
import os

DEFAULT_DATA_DIR = os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data"))

POPULAR = "popular-words.txt"
SUBTITLES = "subtitle-word-counts.tsv"
BROWN = "brown-tokens.txt"


def is_lower_word(w):
    return 0 < len(w) <= 255 and all("a" <= ch <= "z" for ch in w)


def split_words(text):
    """Yields the words of text as the encoder cuts them, in text order.

    Only ASCII letters form words; every other character ends a word.
    """
    word = []
    state = 0  # 0 lower-case, 1 capitalised, 2 upper-case
    for ch in text:
        if "a" <= ch <= "z":
            if not word:
                state = 0
                word.append(ch)
            elif state == 2:
                yield "".join(word)
                word = [ch]
                state = 0
            else:
                word.append(ch)
        elif "A" <= ch <= "Z":
            if not word:
                state = 1
                word.append(ch)
            elif state == 1 and len(word) == 1:
                state = 2
                word.append(ch)
            elif state == 2:
                word.append(ch)
            else:
                yield "".join(word)
                word = [ch]
                state = 1
        else:
            if word:
                yield "".join(word)
                word = []
    if word:
        yield "".join(word)


class WordStats:
    """Counts and ranks from the three sources, lower-cased."""

    def __init__(self, data_dir=DEFAULT_DATA_DIR):
        self.data_dir = data_dir
        self.popular_rank = {}      # word -> 0-based rank in the encyclopedia list
        self.subtitle_count = {}    # word -> count in film subtitles
        self.brown_count = {}       # word -> count in the Brown corpus
        self.brown_sentences = []   # each a list of lower-case words
        self._read_popular()
        self._read_subtitles()
        self._read_brown()

    def _path(self, name):
        return os.path.join(self.data_dir, name)

    def _read_popular(self):
        with open(self._path(POPULAR), encoding="latin-1") as f:
            for line in f:
                w = line.strip().lower()
                if is_lower_word(w) and w not in self.popular_rank:
                    self.popular_rank[w] = len(self.popular_rank)

    def _read_subtitles(self):
        with open(self._path(SUBTITLES), encoding="latin-1") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) != 2:
                    continue
                for w in split_words(parts[0]):
                    w = w.lower()
                    if is_lower_word(w):
                        self.subtitle_count[w] = self.subtitle_count.get(w, 0) + int(parts[1])

    def _read_brown(self):
        with open(self._path(BROWN), encoding="latin-1") as f:
            for line in f:
                sentence = [w.lower() for w in split_words(line)]
                sentence = [w for w in sentence if is_lower_word(w)]
                for w in sentence:
                    self.brown_count[w] = self.brown_count.get(w, 0) + 1
                self.brown_sentences.append(sentence)

    def probabilities(self, weights=(1.0, 1.0, 1.0)):
        """Per word, the weighted mean of its relative frequency in the
        sources (encyclopedia, subtitles, Brown).

        The encyclopedia list has ranks only; its frequencies follow Zipf's
        law, p(rank) proportional to 1 / (rank + 1).
        """
        p_pop = {}
        norm = sum(1.0 / (r + 1) for r in range(len(self.popular_rank)))
        for w, r in self.popular_rank.items():
            p_pop[w] = 1.0 / (r + 1) / norm
        sources = [p_pop, _relative(self.subtitle_count), _relative(self.brown_count)]
        words = set()
        for s in sources:
            words.update(s)
        total = float(sum(weights))
        return {w: sum(k * s.get(w, 0.0) for k, s in zip(weights, sources)) / total for w in words}

    def scores(self, method="mean"):
        """Per word, the combined frequency the dictionary is chosen by."""
        return SCORES[method](self)

    def smoothed_log_frequencies(self, short_missing=False):
        """Per word, the log relative frequency in each source, a word a
        source lacks taking the floor of that source (half a count, or the
        rank after the last). With short_missing, a word of one or two
        letters that the encyclopedia list lacks has no value there (None):
        the list leaves out almost all such words (3 of the 26 letters,
        none of the contraction ends s, t, m, ll, re, nor uk or km), so
        their absence says nothing about their frequency."""
        norm = sum(1.0 / (r + 1) for r in range(len(self.popular_rank)))
        n_pop = len(self.popular_rank)
        n_sub = float(sum(self.subtitle_count.values()))
        n_brown = float(sum(self.brown_count.values()))
        words = set(self.popular_rank) | set(self.subtitle_count) | set(self.brown_count)
        out = {}
        for w in words:
            if short_missing and len(w) <= 2 and w not in self.popular_rank:
                pop = None
            else:
                pop = math.log(1.0 / (self.popular_rank.get(w, n_pop) + 1) / norm)
            out[w] = (pop,
                      math.log((self.subtitle_count.get(w, 0) + 0.5) / n_sub),
                      math.log((self.brown_count.get(w, 0) + 0.5) / n_brown))
        return out


def _geometric(stats, short_missing=False):
    """The geometric mean of the smoothed source frequencies."""
    out = {}
    for w, v in stats.smoothed_log_frequencies(short_missing).items():
        known = [x for x in v if x is not None]
        out[w] = math.exp(sum(known) / len(known))
    return out


def _blend(stats, short_missing=False):
    """The geometric mean of the arithmetic and the geometric means."""
    mean = stats.probabilities()
    geo = _geometric(stats, short_missing)
    return {w: math.sqrt(mean.get(w, 0.0) * geo[w]) for w in geo}


def _mean_short(stats):
    """The arithmetic mean, the encyclopedia list not voting on the words of
    one or two letters it lacks."""
    mean = stats.probabilities()
    sub = _relative(stats.subtitle_count)
    brown = _relative(stats.brown_count)
    out = dict(mean)
    for w in mean:
        if len(w) <= 2 and w not in stats.popular_rank:
            out[w] = (sub.get(w, 0.0) + brown.get(w, 0.0)) / 2.0
    return out


SCORES = {
    "mean-short": _mean_short,
    "blend": _blend,
    "blend-short": lambda stats: _blend(stats, True),
    "geo": _geometric,
    "geo-short": lambda stats: _geometric(stats, True),
    "mean": lambda stats: stats.probabilities(),
}


def _relative(counts):
    total = float(sum(counts.values()))
    return {w: c / total for w, c in counts.items()}


def by_descending(score):
    """Words sorted by descending score, ties by the word itself."""
    return sorted(score, key=lambda w: (-score[w], w))
