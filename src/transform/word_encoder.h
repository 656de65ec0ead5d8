// The word encoder: writes the body of a transformed stream. Words (runs of
// letters) are looked up in the loaded dictionaries and written as codewords
// of one to three code symbols; case is written as a prefix code; reserved
// input bytes are escaped; with padPunctuation, spaces are put between words
// and adjacent symbols in a way the decoder undoes.
#pragma once

#include <cstdint>

#include "coding/byte_stream.h"

namespace lumex {

class Transform;

constexpr int kMaxWordLength = 1023;
// Prefix and suffix matches have at least kPartialBase + 2 and + 1 letters.
constexpr int32_t kPartialBase = 5;

// The case class of the word being collected.
enum class CaseState {
  kLower,        // lower-case letters only
  kCapitalised,  // one upper-case letter, then lower-case ones
  kUpper,        // upper-case letters only
};

// One run of the encoder over one input, with the tables loaded in t.
class WordEncoder {
 public:
  // n is the input's length in bytes (used only by the padPunctuation rule);
  // options are the file's option bits, of which a restart clears foldUtf8.
  WordEncoder(const Transform& t, int32_t& options, ByteSource& in, ByteSink& out, int32_t n)
      : t_(t), options_(options), in_(in), out_(out), n_(n) {}

  // Reads in from its current position to its end and writes the body to
  // out. Returns false, the body unfinished, when a high byte outside a
  // C2/C3 pair cleared foldUtf8: the file must be encoded again from the
  // start. Stops before the first character while t.transformError is set.
  bool run();
  // errno of a failed read of the input, which ends run() like the end of
  // the input (the body is then not the file's); 0 while none.
  int readError() const { return readError_; }

  // Writes the collected word and empties the word buffer.
  void flushWord();
  // Index of the longest dictionary word (at least kPartialBase + 2 letters,
  // shorter than len) that begins bytes, or -1; its length in matchLength.
  int32_t findLongestPrefix(const uint8_t* bytes, int32_t len, int32_t& matchLength) const;
  // Index of the longest dictionary word (at least kPartialBase + 1 letters,
  // shorter than len) that ends bytes, or -1; its length in matchLength.
  int32_t findLongestSuffix(const uint8_t* bytes, int32_t len, int32_t& matchLength) const;
  // Writes the code symbols of code number index - 1.
  void writeCodeword(int32_t index);
  // Writes letters, converted back to the file's charset pair.
  void writeLiteral(const uint8_t* bytes, int32_t len);

 private:
  int next();
  int readChar();
  void append(int stored);
  void handleLower(int stored);
  void handleUpper(int stored);
  void handleOther(int c, int next);

  const Transform& t_;
  int32_t& options_;
  ByteSource& in_;
  ByteSink& out_;
  int32_t n_;
  bool restartRequested_ = false;
  uint8_t wordBuffer_[kMaxWordLength + 1] = {};
  int32_t wordLength_ = 0;
  CaseState caseState_ = CaseState::kLower;
  int previousChar_ = 0;
  int32_t charsRead_ = 0;
  int readError_ = 0;
  bool atEnd_ = false;  // a read found the end of the input
};

}  // namespace lumex
