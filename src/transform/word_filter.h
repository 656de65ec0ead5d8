// The dictionary transform as a Filter: encode writes the transformed stream
// (layout in stream_header.h), decode reads it back one original byte at a
// time. A WordFilter lives for one file and refers to the run's Transform,
// whose tables it loads.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transform/filter.h"
#include "transform/text_analysis.h"

namespace lumex {

class Transform;

enum class DecoderPhase {
  kNotStarted,  // the header has not been read
  kBody,        // decoding the body
  kFinished,    // body exhausted (or never set up): only buffered bytes remain
};

// What the decoder keeps between two calls of decode.
struct DecoderState {
  DecoderPhase phase = DecoderPhase::kNotStarted;
  int32_t options = 0;     // rebuilt from the stream header
  int32_t currentByte = -1;  // the body byte to decode next, -1 when the body is exhausted
  int32_t bodyRead = 0;
  int32_t bodyLength = 0;
  int32_t heldSpace = -1;  // 32 while a space is held back, -1 otherwise
  bool capitalNext = false;  // set by the capital code
  bool upperMode = false;    // set by the upper-case code
  uint8_t decodedWord[256] = {};
  // The bytes of the last token: at most twice the longest word plus one.
  uint8_t outputBuffer[1024] = {};
  int32_t outputFill = 0;
  int32_t outputRead = 0;
};

class WordFilter : public Filter {
 public:
  // analysis: the examination of the file to be encoded (its options,
  // dictionaries and letter counts); a filter that only decodes needs none.
  WordFilter(Transform& t, FilterType type, ModelCoder* c, const Analysis& analysis = Analysis());
  ~WordFilter() override;

  // Writes the whole transformed stream of the n bytes of in to tempFile and
  // leaves tempFile just behind the trailer (word_filter.cpp).
  using Filter::encode;
  void encode(ByteSource& in, int32_t n) override;
  // The next byte of the file before the transform, -1 after the last one
  // (word_decoder.cpp).
  int decode() override;

  // Decodes a bare body (no header, no dictionary load) with the tables as
  // they are loaded and the given options: for tests and fuzzing of the
  // token decoder. body stays owned by the caller.
  void attachBody(FILE* body, int32_t options);

  FILE* decodeCopy = nullptr;
  bool firstDecode = true;

 private:
  // word_decoder.cpp
  bool copyStreamFromCoder();
  void keepCopied(int b);
  bool initialiseDecoder(FILE* stream);
  void startBody(int32_t bodyLength);
  int nextBodyByte();
  void decodeToken();
  bool readCodeNumber(int first, int32_t& code);
  void decodeCodeword(int first);
  bool decodeControl(int& c);
  void decodeLiteral(int c);
  void putDecoded(int ch);
  void append(uint8_t b);
  void emptyOutput();
  void reportCorrupted();

  Transform& t_;
  const Analysis analysis_;
  DecoderState decoder_;
};

}  // namespace lumex
