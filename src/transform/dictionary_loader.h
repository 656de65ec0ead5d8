// Dictionary files: charset rows, word lines, the word table with its
// three-slot hash, and the load sequences of the encoder and the decoder.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

constexpr uint32_t kWordHashMask = 0x1FFFFF;

// h = h * 23 + b over the bytes (unsigned, 32-bit wrap-around), from h.
inline uint32_t extendWordHash(uint32_t h, uint8_t b) { return h * 23u + b; }
uint32_t wordHashOf(const uint8_t* bytes, int32_t n);

// The three slots of a word of n bytes whose full hash is h.
inline uint32_t wordSlot1(uint32_t h) { return h & kWordHashMask; }
inline uint32_t wordSlot2(uint32_t h, int32_t n) {
  return (wordSlot1(h) + 29u * static_cast<uint32_t>(n)) & kWordHashMask;
}
inline uint32_t wordSlot3(uint32_t h, int32_t n) {
  return (wordSlot1(h) + 841u * static_cast<uint32_t>(n)) & kWordHashMask;
}

// Reads one charset row (bytes above 32) into posTable/charTable starting at
// rowEnd (the caller sets rowEnd to 1 first); returns the row's letters
// weighted by byteCounts (weights 100, 99, ...). Bytes beyond the 255th are
// read and ignored.
int32_t readCharsetRow(FILE* f, int32_t& rowEnd, int32_t* posTable, int32_t* charTable);

// Reads word lines into the word table, storing bytes from storage on;
// returns where the next word's storage starts.
uint8_t* readWordLines(FILE* f, uint8_t* storage, int32_t maxCount);

// Index of the word of n bytes, or -1 when it is not in the table.
int32_t findWord(const uint8_t* bytes, int32_t n);

// Encoder's load. Paths may be nullptr (not used). Returns false after a
// reported error (the file's transform is then given up).
bool loadEncoderDictionaries(const char* mainPath, const char* shortPath, bool chooseCharset);

// Decoder's load, with charsetRow already taken from the stream. Errors are
// reported by message; returns false when the load ended on one.
bool loadDecoderDictionaries(const char* mainPath, const char* shortPath);

// When set, told about each dictionary file a load opens: its path and the
// stream, positioned at its start (and to be left there), or nullptr when the
// file could not be opened. The archive records and checks with it which
// dictionary files a stream used.
extern void (*dictionaryFileHook)(const char* path, FILE* file);

// Releases words, wordLengths and dictionaryText; wordCount = 0.
void freeWordTable();

// Length of an open file; leaves it positioned at its start.
int64_t fileLength(FILE* f);

}  // namespace lumex
