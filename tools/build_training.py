#!/usr/bin/env python3
"""Builds data/to_train_models.dic, the text that primes the model.

    python3 tools/build_training.py            rebuild, record the hash
    python3 tools/build_training.py --check    rebuild in memory, compare
    python3 tools/build_training.py --variant NAME --out FILE   write a variant

The program codes the first 463780 bytes of this file before every archive
(as plain bytes, without the word transform), so the file is exactly that
long. Variants:
  transformed  (shipped) English-like text generated from the word-triple
               statistics of the Brown corpus (every triple used, no run of
               six tokens copied), with the choice among the followers of a
               context leaning toward present-day word frequencies (the
               encyclopedia and subtitle lists, weight (modern / Brown) ** 0.25),
               one sentence per line, written the way the word transform
               writes text with the shipped main dictionary: codewords, case
               codes, no padding around punctuation (the options the text
               analysis picks for most prose with numbers)
  trigram      the earlier generator: triples seen twice or more, Brown
               frequencies, paragraphs of one to six sentences a line
  plain        the trigram text as plain bytes
Build the dictionaries first: the transformed variant uses data/'s main
dictionary.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import checksums  # noqa: E402
import textgen  # noqa: E402
import wordcodec  # noqa: E402
import wordstats  # noqa: E402

TRAINING_NAME = "to_train_models.dic"
TRAINING_LENGTH = 463780
SEED = 20240601
# Options of the transform for the training text: capitals coded, words
# looked up, no padding around punctuation, no UTF-8 folding (ASCII text).
TRAINING_OPTIONS = (wordcodec.CODE_CAPITALS | 0x40 | wordcodec.USE_DICTIONARY
                    | wordcodec.PARTIAL_MATCHES)


MODERN_ALPHA = 0.25


def generated_text(data_dir, size):
    model = textgen.TrigramModel(textgen.brown_token_lines(data_dir))
    text = textgen.generate_text(model, textgen.Rng(SEED), size)
    return text.encode("latin-1")


def modern_text(data_dir, size):
    model = textgen.ModernModel(textgen.brown_token_lines(data_dir), data_dir, MODERN_ALPHA)
    text = textgen.generate_text(model, textgen.Rng(SEED), size, sentences_per_line=(1, 1))
    return text.encode("latin-1")


def main_dictionary_table(dictionary_dir):
    """The word table of the shipped main dictionary, as the program loads it."""
    import build_dictionaries
    with open(os.path.join(dictionary_dir, build_dictionaries.MAIN_NAME), "rb") as f:
        return wordcodec.WordTable([wordcodec.read_dictionary_words(f.read())])


def _transformed(text, dictionary_dir):
    table = main_dictionary_table(dictionary_dir)
    _, body = wordcodec.encode_words(text, table, TRAINING_OPTIONS)
    assert len(body) >= TRAINING_LENGTH
    return body[:TRAINING_LENGTH]


def transformed_variant(data_dir, dictionary_dir):
    # Transformed text is shorter than the text; twice the length is plenty.
    return _transformed(modern_text(data_dir, 2 * TRAINING_LENGTH), dictionary_dir)


def trigram_variant(data_dir, dictionary_dir):
    return _transformed(generated_text(data_dir, 2 * TRAINING_LENGTH), dictionary_dir)


def plain_variant(data_dir, dictionary_dir):
    return generated_text(data_dir, TRAINING_LENGTH)[:TRAINING_LENGTH]


VARIANTS = {
    "transformed": transformed_variant,
    "trigram": trigram_variant,
    "plain": plain_variant,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--check", action="store_true", help="verify data/ instead of writing")
    ap.add_argument("--variant", default="transformed", choices=sorted(VARIANTS))
    ap.add_argument("--data", default=wordstats.DEFAULT_DATA_DIR, help="word-list directory")
    ap.add_argument("--dictionaries", default=checksums.DATA_DIR,
                    help="directory of the main dictionary the text is transformed with")
    ap.add_argument("--out", help="write this file instead of data/ (no hash)")
    args = ap.parse_args()
    wordstats.require_word_lists(args.data)
    data = VARIANTS[args.variant](args.data, args.dictionaries)
    assert len(data) == TRAINING_LENGTH
    if args.out:
        with open(args.out, "wb") as f:
            f.write(data)
        return
    checksums.finish({TRAINING_NAME: data}, args.check)


if __name__ == "__main__":
    main()
