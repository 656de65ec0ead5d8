// The word encoder: writes the body of a transformed stream. Words (runs of
// letters) are looked up in the loaded dictionaries and written as codewords
// of one to three code symbols; case is written as a prefix code; reserved
// input bytes are escaped; with padPunctuation, spaces are put between words
// and adjacent symbols in a way the decoder undoes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lumex {

// Control codes of the body.
constexpr int kBreakCode = 6;     // ends upper-case mode; a following space is dropped
constexpr int kUpperCode = 7;     // the following letters are upper-case
constexpr int kJoinCode = 8;      // the space before it is dropped
constexpr int kEscapeCode = 12;   // the next byte is a literal
constexpr int kCrLfCode = 14;     // decodes to CR LF; never written unescaped
constexpr int kCapitalCode = 64;  // the next letter is upper-case

constexpr int kMaxWordLength = 1023;

// Reads in from its current position to its end and writes the body to out.
// n is the input's length in bytes. Returns early, the body unfinished, when
// it sets restartRequested or finds transformError set.
void encodeWords(FILE* in, FILE* out, int32_t n);

// The state of one run of encodeWords. Exposed so that the pieces can be
// tested one by one.
class WordEncoder {
 public:
  WordEncoder(FILE* in, FILE* out, int32_t n) : in_(in), out_(out), n_(n) {}

  void run();

  // Writes the collected word and empties the word buffer.
  void flushWord();
  // The end-of-input step: flushWord for the last word.
  void finishWords() { flushWord(); }
  // Index of the longest dictionary word (at least partialBase + 2 letters,
  // shorter than len) that begins bytes, or -1; its length in matchLength.
  static int32_t findLongestPrefix(const uint8_t* bytes, int32_t len, int32_t& matchLength);
  // Index of the longest dictionary word (at least partialBase + 1 letters,
  // shorter than len) that ends bytes, or -1; its length in matchLength.
  static int32_t findLongestSuffix(const uint8_t* bytes, int32_t len, int32_t& matchLength);
  // Writes the code symbols of code number index - 1.
  void writeCodeword(int32_t index);
  // Writes letters, converted back to the file's charset pair.
  void writeLiteral(const uint8_t* bytes, int32_t len);

 private:
  int readChar();
  void append(int stored);
  void handleLower(int c);
  void handleUpper(int c);
  void handleOther(int c, int next);

  FILE* in_;
  FILE* out_;
  int32_t n_;
  uint8_t wordBuffer_[kMaxWordLength + 1] = {};
  int32_t wordLength_ = 0;
  int caseState_ = 0;  // 0 lower-case, 1 capitalised, 2 upper-case
  int previousChar_ = 0;
  int32_t charsRead_ = 0;
};

// The 21-bit first slot of a word's hash.
uint32_t wordHashValue(const uint8_t* bytes, int32_t len);

}  // namespace lumex
