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


def require_word_lists(data_dir):
    """Ends the run with a clear message when a word list is missing.

    The lists are not part of the repository: they lie in ../shared/data
    beside it, or in the directory given with --data.
    """
    import sys
    missing = [name for name in (POPULAR, SUBTITLES, BROWN)
               if not os.path.isfile(os.path.join(data_dir, name))]
    if missing:
        sys.exit("missing word list%s in %s: %s\n"
                 "The data builders need the three word lists of ../shared/data beside the "
                 "repository; give another directory with --data DIR."
                 % ("s" if len(missing) > 1 else "", data_dir, ", ".join(missing)))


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

    def smoothed_log_frequencies(self):
        """Per word, the log relative frequency in each source, a word a
        source lacks taking the floor of that source (half a count, or the
        rank after the last)."""
        norm = sum(1.0 / (r + 1) for r in range(len(self.popular_rank)))
        n_pop = len(self.popular_rank)
        n_sub = float(sum(self.subtitle_count.values()))
        n_brown = float(sum(self.brown_count.values()))
        words = set(self.popular_rank) | set(self.subtitle_count) | set(self.brown_count)
        return {w: (math.log(1.0 / (self.popular_rank.get(w, n_pop) + 1) / norm),
                    math.log((self.subtitle_count.get(w, 0) + 0.5) / n_sub),
                    math.log((self.brown_count.get(w, 0) + 0.5) / n_brown))
                for w in words}


def _geometric(stats):
    """The geometric mean of the smoothed source frequencies."""
    return {w: math.exp(sum(v) / len(v)) for w, v in stats.smoothed_log_frequencies().items()}


def _blend(stats):
    """The geometric mean of the arithmetic and the geometric means."""
    mean = stats.probabilities()
    geo = _geometric(stats)
    return {w: math.sqrt(mean.get(w, 0.0) * geo[w]) for w in geo}


SCORES = {
    "blend": _blend,
    "geo": _geometric,
    "mean": lambda stats: stats.probabilities(),
}


def _relative(counts):
    total = float(sum(counts.values()))
    return {w: c / total for w, c in counts.items()}


def by_descending(score):
    """Words sorted by descending score, ties by the word itself."""
    return sorted(score, key=lambda w: (-score[w], w))
