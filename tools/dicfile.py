"""Dictionary files: writing, reading back, and the loader's word hash.

A dictionary file is plain bytes with LF line ends:

  line 1        a decimal number (the word count) and a free comment
  lines 2..13   six charset pairs, upper-case row then lower-case row;
                pair 0 is ASCII A..Z / a..z, pairs 1..5 are empty
  line 14 on    the words, one a line, lower case, in code order

The program gives word k of the file (counting from 0) the code number k as
long as every word takes an index when loaded; `place_words` makes sure of
that by replaying the loader's three-probe hash table and leaving out any
word that would be dropped there.
"""

MAX_WORDS = 44880
HASH_BITS = 21
PAIR0_UPPER = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"
PAIR0_LOWER = b"abcdefghijklmnopqrstuvwxyz"


def word_hash(word):
    h = 0
    for b in word:
        h = (h * 23 + b) & 0xFFFFFFFF
    return h


def word_slots(word):
    mask = (1 << HASH_BITS) - 1
    n = len(word)
    s1 = word_hash(word) & mask
    return s1, (s1 + 29 * n) & mask, (s1 + 841 * n) & mask


def insert_word(table, w, value):
    """The loader's insertion of one word line into table (slot -> (word, value)).

    The word takes the first empty one of its three slots, unless an earlier
    slot already holds the same word (a duplicate); when all three are taken
    by other words it is dropped. Returns True when the word took a slot.
    """
    for k, s in enumerate(word_slots(w)):
        entry = table.get(s)
        if entry is None:
            table[s] = (w, value)
            return True
        if entry[0] == w or k == 2:
            return False
    return False


def find_word(table, w):
    """The value stored with w in table, or None when it is not there."""
    for s in word_slots(w):
        entry = table.get(s)
        if entry is None:
            return None
        if entry[0] == w:
            return entry[1]
    return None


def place_words(words, limit=MAX_WORDS, table=None):
    """Replays the loader's insertion and returns the words that get indexes.

    words: byte strings in file order. A duplicate, or a word whose three
    slots are all taken by other words, would take no index; such words are
    left out, and the next candidates fill up to `limit` words. `table`
    (see insert_word) may hold the words of a file loaded before.
    """
    table = {} if table is None else table
    placed = []
    for w in words:
        if len(placed) >= limit:
            break
        if insert_word(table, w, None):
            placed.append(w)
    return placed


def dictionary_bytes(words, comment):
    """The complete file for the given words (byte strings) in code order."""
    out = bytearray()
    out += b"%d %s\n" % (len(words), comment.encode("ascii"))
    out += PAIR0_UPPER + b"\n" + PAIR0_LOWER + b"\n"
    out += b"\n" * 10
    for w in words:
        assert w and all(97 <= b <= 122 for b in w), w
        out += w + b"\n"
    return bytes(out)


def parse_dictionary(data):
    """Splits a dictionary file into (line 1, six pairs, words) like the loader.

    Raises ValueError on a file the loader would reject or misread.
    """
    lines = data.split(b"\n")
    if len(lines) < 14 or lines[-1] != b"":
        raise ValueError("fewer than 13 header lines, or no line end at the end")
    lines = [l[:-1] if l.endswith(b"\r") else l for l in lines[:-1]]
    if not lines[0][:1].isdigit():
        raise ValueError("line 1 does not begin with a number")
    pairs = [(lines[1 + 2 * k], lines[2 + 2 * k]) for k in range(6)]
    upper, lower = pairs[0]
    if len(upper) != len(lower):
        raise ValueError("charset pair 0 rows differ in length")
    return lines[0], pairs, lines[13:]
