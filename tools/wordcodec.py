"""The word transform's encoder, for text in ASCII letters (charset pair 0).

The training builder uses it to write text in the form the model sees it
after the transform: words replaced by codewords, case codes, escapes and
the reversible spaces around punctuation. It follows the program's word
encoder byte for byte for input whose letters are ASCII and whose dictionary
has ASCII pair 0 (the only case the builders need); tools/README.md says how
it was checked against archives of the program.
"""

import dicfile

FOLD_UTF8 = 0x1
USE_DICTIONARY = 0x80
CODE_CAPITALS = 0x4
PAD_PUNCTUATION = 0x8
PARTIAL_MATCHES = 0x400
DEFAULT_OPTIONS = FOLD_UTF8 | CODE_CAPITALS | PAD_PUNCTUATION | 0x40 | USE_DICTIONARY | PARTIAL_MATCHES

ESCAPE = 12
CAPITAL = 64
UPPER = 7
BREAK = 6
JOIN = 8
PARTIAL_BASE = 5


class WordTable:
    """The loader's word table: three-slot hash, indexes from 1."""

    def __init__(self, word_lists, max_words=dicfile.MAX_WORDS):
        self.max_words = max_words
        self.slots = {}  # slot -> (word, index)
        self.count = 1  # the next free index
        for words in word_lists:
            self._load(words)

    def _load(self, words):
        first = self.count
        for w in words:
            if dicfile.insert_word(self.slots, w, self.count):
                self.count += 1
            if self.count - 1 >= self.max_words or self.count - first >= self.max_words:
                break

    def find(self, w):
        index = dicfile.find_word(self.slots, w)
        return -1 if index is None or index > self.max_words else index


def read_dictionary_words(data):
    """The word lines of a dictionary file, split as the loader splits them."""
    lines = data.split(b"\n")
    # Skip line 1 and the twelve charset lines.
    rest = b"\n".join(lines[13:])
    words = []
    start = 0
    i = 0
    while i < len(rest):
        if rest[i] <= 32:
            words.append(rest[start:i])
            if rest[i] == 13:
                i += 1
            start = i + 1
        i += 1
    return words


def codeword(index):
    """The bytes of the codeword of a word index (ranks are the bytes - 128)."""
    c = index - 1
    if c < 80:
        ranks = [c]
    elif c < 3920:
        ranks = [80 + (c - 80) // 80, (c - 80) % 80]
    else:
        t = c - 3920
        ranks = [112 + t // 2560, 80 + (t % 2560) // 80, t % 80]
    return bytes(128 + r for r in ranks)


def _is_lower(c):
    return 97 <= c <= 122


def _is_upper(c):
    return 65 <= c <= 90


def _is_ascii_letter(c):
    return _is_lower(c) or _is_upper(c)


class Restart(Exception):
    """A byte above 0x7F that is not a C2/C3 pair while UTF-8 folding is on."""


def encode_words(data, table, options=DEFAULT_OPTIONS):
    """(options, body) as the encoder leaves them for data.

    Bytes above 0x7F are never letters here (the dictionary's pair 0 is
    ASCII), so they are escaped; with UTF-8 folding on, a C2/C3 pair is
    folded first, and any other high byte restarts the file without folding.
    """
    try:
        return options, _encode_words(data, table, options)
    except Restart:
        options &= ~FOLD_UTF8
        return options, _encode_words(data, table, options)


def _encode_words(data, table, options):
    reserved = set(range(128, 256)) if options & USE_DICTIONARY else set()
    reserved.update((6, 7, 12, 14, 64))
    if options & PAD_PUNCTUATION:
        reserved.add(8)
    out = bytearray()
    n = len(data)
    word = bytearray()
    state = [0]

    def flush():
        if not word:
            return
        letters = bytearray(word)
        case = b""
        if options & CODE_CAPITALS:
            if state[0] == 1:
                case = bytes([CAPITAL])
                letters[0] |= 0x20 if _is_upper(letters[0]) else 0
            elif state[0] == 2:
                case = bytes([UPPER])
                letters = bytearray(b | 0x20 if _is_upper(b) else b for b in letters)
        letters = bytes(letters)
        out.extend(case)
        if not options & USE_DICTIONARY:
            out.extend(letters)
        else:
            i = table.find(letters)
            if i >= 0:
                out.extend(codeword(i))
            else:
                done = False
                if options & PARTIAL_MATCHES:
                    best = -1
                    best_len = 0
                    for length in range(PARTIAL_BASE + 2, len(letters)):
                        p = table.find(letters[:length])
                        if p >= 0:
                            best, best_len = p, length
                    if best >= 0:
                        out.extend(codeword(best))
                        out.extend(letters[best_len:])
                        done = True
                    else:
                        for length in range(len(letters) - 1, PARTIAL_BASE, -1):
                            s = table.find(letters[len(letters) - length:])
                            if s >= 0:
                                out.extend(letters[:len(letters) - length])
                                out.extend(codeword(s))
                                done = True
                                break
                if not done:
                    out.extend(letters)
        del word[:]

    def append(c):
        word.append(c)
        if len(word) == 1023:
            flush()

    pos = 0  # index of the next byte to read
    chars_read = 0

    def read():
        nonlocal pos, chars_read
        chars_read += 1
        if pos >= n:
            pos += 1
            return -1
        c = data[pos]
        pos += 1
        if c > 0x7F and options & FOLD_UTF8:
            if c in (0xC2, 0xC3) and pos < n and 0x80 <= data[pos] <= 0xBF:
                c = (c - 0xC2) * 64 + data[pos]
                pos += 1
            else:
                raise Restart()
        return c

    previous = 0
    c = read()
    chars_read = 0
    if c < 0:
        return bytes(out)
    while True:
        if c in reserved:
            flush()
            out.append(ESCAPE)
            out.append(c)
            previous = c
            c = read()
        elif _is_lower(c):
            if not word:
                state[0] = 0
                append(c)
            elif state[0] == 2:
                flush()
                if options & CODE_CAPITALS:
                    out.append(BREAK)
                state[0] = 0
                append(c)
            else:
                append(c)
            previous = c
            c = read()
        elif _is_upper(c):
            if not word:
                state[0] = 1
                append(c)
            elif state[0] == 1 and len(word) == 1:
                state[0] = 2
                append(c)
            elif state[0] == 2:
                append(c)
            else:
                flush()
                state[0] = 1
                append(c)
            previous = c
            c = read()
        else:
            flush()
            nxt = read()
            if options & PAD_PUNCTUATION and c > 32:
                if _is_ascii_letter(previous):
                    if chars_read < n:
                        out.extend((32, JOIN, c))
                    else:
                        out.append(c)
                elif 97 <= nxt <= 122:
                    out.extend((c, BREAK, 32))
                else:
                    out.append(c)
            else:
                out.append(c)
            previous = c
            c = nxt
        if c < 0:
            flush()
            return bytes(out)


def stream(body, options, charset_row=0, short_suffix=b"", main_suffix=b""):
    """The whole transformed stream around a body."""
    byte1 = 3
    if options & USE_DICTIONARY:
        byte1 |= 0x40
    if options & PAD_PUNCTUATION:
        byte1 |= 0x10
    if options & 0x40:
        byte1 |= 0x08
    byte2 = (0x20 if options & CODE_CAPITALS else 0) | (0x10 if options & FOLD_UTF8 else 0)
    head = bytes((byte1, byte2))
    if options & USE_DICTIONARY:
        head += bytes((charset_row, len(short_suffix))) + short_suffix
        head += bytes((len(main_suffix),)) + main_suffix
    length = 4 + len(head) + len(body) + 4
    return length.to_bytes(4, "big") + head + body + b"\0\0\0\0"
