#!/usr/bin/env python3
"""Builds data/to_train_models.dic, the text that primes the model.

    python3 tools/build_training.py            rebuild, record the hash
    python3 tools/build_training.py --check    rebuild in memory, compare
    python3 tools/build_training.py --variant NAME --out FILE   try a variant

The program codes the first 463780 bytes of this file before every archive,
so the file is exactly that long. Variants:
  plain    generated English-like text (word-pair model of the Brown
           statistics), as plain bytes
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


def plain_variant(data_dir):
    model = textgen.BigramModel(textgen.brown_token_lines(data_dir))
    rng = textgen.Rng(SEED)
    text = textgen.generate_text(model, rng, TRAINING_LENGTH)
    return text.encode("latin-1")[:TRAINING_LENGTH]


def main_dictionary_table(dictionary_dir):
    """The word table of the shipped main dictionary, as the program loads it."""
    import build_dictionaries
    with open(os.path.join(dictionary_dir, build_dictionaries.MAIN_NAME), "rb") as f:
        return wordcodec.WordTable([wordcodec.read_dictionary_words(f.read())])


def transformed_variant(data_dir, dictionary_dir):
    """Generated text as the model sees it after the word transform."""
    model = textgen.BigramModel(textgen.brown_token_lines(data_dir))
    rng = textgen.Rng(SEED)
    table = main_dictionary_table(dictionary_dir)
    text = textgen.generate_text(model, rng, 2 * TRAINING_LENGTH).encode("latin-1")
    options = wordcodec.DEFAULT_OPTIONS & ~wordcodec.FOLD_UTF8
    _, body = wordcodec.encode_words(text, table, options)
    return body[:TRAINING_LENGTH]


VARIANTS = {
    "plain": lambda data_dir, dictionary_dir: plain_variant(data_dir),
    "transformed": transformed_variant,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--check", action="store_true", help="verify data/ instead of writing")
    ap.add_argument("--variant", default="plain", choices=sorted(VARIANTS))
    ap.add_argument("--data", default=wordstats.DEFAULT_DATA_DIR, help="word-list directory")
    ap.add_argument("--dictionaries", default=checksums.DATA_DIR,
                    help="directory of the main dictionary the text is transformed with")
    ap.add_argument("--out", help="write this file instead of data/ (no hash)")
    args = ap.parse_args()
    data = VARIANTS[args.variant](args.data, args.dictionaries)
    assert len(data) == TRAINING_LENGTH
    if args.out:
        with open(args.out, "wb") as f:
            f.write(data)
        return
    checksums.finish({TRAINING_NAME: data}, args.check)


if __name__ == "__main__":
    main()
