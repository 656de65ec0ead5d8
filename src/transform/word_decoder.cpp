// The decode side of the WordFilter: reads a transformed stream's header,
// loads the dictionaries it names, and turns the body back into the file's
// bytes one token at a time. A token is a codeword, a control code or a
// literal byte.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/run_messages.h"
#include "model/model_coder.h"
#include "transform/codeword.h"
#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/scratch_stream.h"
#include "transform/stream_header.h"
#include "transform/text_bytes.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

// The longest transformed stream an encoder can write for n original bytes:
// every character costs at most 3 body bytes (a symbol with an inserted
// space and join or break code) and every word at most its letters plus 5
// (case code, break code, a codeword), so at most 6 bytes a character; a
// file that grew after its header line may add one word of up to 1023
// letters; the header and trailer add at most 523 bytes. The margin is wide.
int32_t maxStreamLength(int32_t n) {
  const int64_t bound = 8 * int64_t{n} + 16384;
  return bound > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bound);
}

}  // namespace

// Once per stream: after the first invalid token decoding only goes on to
// the next token that produces bytes (the phase is kFinished by then).
void WordFilter::reportCorrupted() {
  if (decoder_.phase != DecoderPhase::kFinished) note("File is corrupted!\n");
  t_.transformError = true;
}

// The next body byte: from tempFile when attached, else from the coder;
// -1 once bodyLength bytes have been taken (then nothing is counted).
int WordFilter::nextBodyByte() {
  DecoderState& d = decoder_;
  if (d.bodyRead >= d.bodyLength) return -1;
  const int b = tempFile ? scratchByte() : coder->decodeByte();
  d.bodyRead++;
  readCount++;
  return b;
}

void WordFilter::emptyOutput() {
  decoder_.outputFill = 0;
  decoder_.outputRead = 0;
}

// Appends one output byte; with foldUtf8 a byte above 0x7F is written as
// its two-byte UTF-8 form.
void WordFilter::append(uint8_t b) {
  DecoderState& d = decoder_;
  const int32_t capacity = static_cast<int32_t>(sizeof(d.outputBuffer));
  if (b > 0x7F && (d.options & kFoldUtf8)) {
    if (d.outputFill + 2 > capacity) return;
    d.outputBuffer[d.outputFill++] = static_cast<uint8_t>((b >> 6) | 0xC0);
    d.outputBuffer[d.outputFill++] = static_cast<uint8_t>((b & 0x3F) | 0x80);
  } else {
    if (d.outputFill + 1 > capacity) return;
    d.outputBuffer[d.outputFill++] = b;
  }
}

// Appends one decoded character (or -1 at the end of the body) through the
// held-space slot: a space is held back until the next character shows
// whether a join code drops it.
void WordFilter::putDecoded(int ch) {
  DecoderState& d = decoder_;
  if (d.heldSpace == -1 && ch == ' ') {
    d.heldSpace = ' ';
    return;
  }
  if (d.heldSpace != -1) {
    append(' ');
    if (ch == ' ') return;  // the new space is held in its place
    d.heldSpace = -1;
  }
  if (ch == -1) return;
  append(static_cast<uint8_t>(ch & 0xFF));
}

// Keeps one byte of the copied stream; the first failed write is recorded
// in scratchError, after which nothing more is written.
void WordFilter::keepCopied(int b) {
  if (scratchError) return;
  if (putc(b & 0xFF, decodeCopy) == EOF) scratchError = scratchStreamError(decodeCopy);
}

// Copies stream bytes from the coder into a scratch stream of the filter's
// own (the extract side) and attaches it as tempFile. Returns false for a
// stream whose length field is below 4, which cannot be copied, or longer
// than any transform of the file's stored size: such a length comes from a
// damaged archive, and copying it could mean decoding gigabytes. Also false,
// with scratchError set, when the scratch stream cannot be made or written:
// the stream's bytes are still taken from the coder, so that the files
// after this one decode as they should.
bool WordFilter::copyStreamFromCoder() {
  if (decodeCopy) std::fclose(decodeCopy);
  decodeCopy = openScratchStream(scratchFolder, scratchMemoryBound);
  if (!decodeCopy) scratchError = streamErrno(errno);
  uint32_t length = 0;
  for (int i = 0; i < 4; i++) {
    const int b = coder->decodeByte();
    readCount++;
    keepCopied(b);
    length = (length << 8) | static_cast<uint32_t>(b & 0xFF);
  }
  const int32_t streamLength = static_cast<int32_t>(length);
  if (streamLength < 4) return false;
  if (expectedSize >= 0 && streamLength > maxStreamLength(expectedSize)) return false;
  /*
   * Copy loop: the rest of the stream, byte by byte from the coder (decoded
   * through the model at levels 1 to 9) into the scratch file.
   */
  const int32_t rest = streamLength - 4;
  for (int32_t i = 0; i < rest; i++) {
    const int b = coder->decodeByte();
    readCount++;
    keepCopied(b);
  }
  if (!scratchError && decodeCopy) scratchError = scratchStreamError(decodeCopy);
  if (scratchError) return false;
  std::rewind(decodeCopy);
  tempFile = decodeCopy;
  return true;
}

void WordFilter::startBody(int32_t bodyLength) {
  DecoderState& d = decoder_;
  d.bodyLength = bodyLength;
  d.heldSpace = -1;
  d.capitalNext = false;
  d.upperMode = false;
  d.bodyRead = 0;
  d.currentByte = d.bodyLength > 0 ? nextBodyByte() : -1;
}

// Reads the header from the start of stream, loads the dictionaries it
// names and sets up the body. Returns false when the body could not be set
// up (a failed load or a rejected header); the stream then decodes to
// nothing.
bool WordFilter::initialiseDecoder(FILE* stream) {
  const StreamHeader h = readStreamHeader(stream);
  decoder_.options = h.options;
  t_.charsets.charsetRow = h.charsetRow;
  if (!h.safeNames || !h.knownOptions) {
    reportCorrupted();
    return false;
  }
  std::string mainPath, shortPath;
  if (!h.mainSuffix.empty()) mainPath = t_.directory() + kMainPrefix + h.mainSuffix + kDictionaryExtension;
  if (!h.shortSuffix.empty()) shortPath = t_.directory() + kShortPrefix + h.shortSuffix + kDictionaryExtension;
  if (!loadDecoderDictionaries(t_, mainPath.empty() ? nullptr : mainPath.c_str(),
                               shortPath.empty() ? nullptr : shortPath.c_str(), h.options)) {
    return false;
  }

  const uint32_t tail = readTrailerValue(stream, h.headerLength);
  resetScratchReader();  // the body is read from here
  const uint32_t headerLength = static_cast<uint32_t>(h.headerLength);
  readCount = static_cast<int32_t>(static_cast<uint32_t>(readCount) + headerLength + kTrailerLength + tail);
  startBody(static_cast<int32_t>(h.streamLength - headerLength - kTrailerLength - tail));
  return true;
}

void WordFilter::attachBody(FILE* body, int32_t options) {
  tempFile = body;
  resetScratchReader();
  firstDecode = false;
  decoder_.options = options;
  emptyOutput();
  startBody(static_cast<int32_t>(fileLength(body)));
  decoder_.phase = DecoderPhase::kBody;
}

// Reads the symbols of a codeword after its first one; false when the body
// ends inside it.
bool WordFilter::readCodeNumber(int first, int32_t& code) {
  const int32_t* rank = t_.symbols.symbolRank;
  const int32_t r1 = rank[first];
  if (endsCodeword(r1)) {
    code = r1;
    return true;
  }
  const int c2 = nextBodyByte();
  if (c2 < 0) return false;
  const int32_t r2 = rank[c2];
  if (endsCodeword(r2)) {
    code = twoSymbolCode(r1, r2);
    return true;
  }
  const int c3 = nextBodyByte();
  if (c3 < 0) return false;
  code = threeSymbolCode(r1, r2, rank[c3]);
  return true;
}

// A codeword names the dictionary word of index code number + 1. Its case
// follows the pending capital and upper-case codes (through pair 0), and its
// letters are written in the text's charset pair.
void WordFilter::decodeCodeword(int first) {
  DecoderState& d = decoder_;
  int32_t code = 0;
  const bool complete = readCodeNumber(first, code);
  const int32_t index = code + 1;
  if (!complete || !t_.words.holds(index)) {
    reportCorrupted();
    d.currentByte = nextBodyByte();
    return;
  }
  const CharsetTables& cs = t_.charsets;
  const int32_t length = t_.words.length(index);
  const uint8_t* word = t_.words.word(index);
  for (int32_t i = 0; i < length; i++) d.decodedWord[i] = word[i];
  if (d.capitalNext) {
    d.capitalNext = false;
    if (length > 0) d.decodedWord[0] = cs.upperInPairZero(d.decodedWord[0]);
  }
  if (d.upperMode) {
    for (int32_t i = 0; i < length; i++) d.decodedWord[i] = cs.upperInPairZero(d.decodedWord[i]);
  }
  const int32_t r = cs.charsetRow;
  for (int32_t i = 0; i < length; i++) {
    const uint8_t b = d.decodedWord[i];
    putDecoded(r > 0 ? cs.fromPairZero(b, r) : b);
  }
  d.currentByte = nextBodyByte();
}

// Handles a control code; true when the token is done. The CR LF code
// writes the CR and leaves c as the LF, to be handled as a literal; a
// reserved byte that is no control code is a literal as well.
bool WordFilter::decodeControl(int& c) {
  DecoderState& d = decoder_;
  switch (c) {
    case kEscapeCode:
      d.capitalNext = false;
      d.upperMode = false;
      putDecoded(nextBodyByte());
      d.currentByte = nextBodyByte();
      return true;
    case kJoinCode:
      if (d.heldSpace == ' ') d.heldSpace = -1;
      d.currentByte = nextBodyByte();
      return true;
    case kCapitalCode:
      d.capitalNext = true;
      d.upperMode = false;
      d.currentByte = nextBodyByte();
      return true;
    case kUpperCode:
      d.upperMode = true;
      d.currentByte = nextBodyByte();
      return true;
    case kBreakCode: {
      d.capitalNext = false;
      d.upperMode = false;
      const int b = nextBodyByte();
      d.currentByte = b == ' ' ? nextBodyByte() : b;
      return true;
    }
    case kCrLfCode:
      putDecoded(kCarriageReturn);
      c = kLineFeed;
      return false;
    default:
      return false;
  }
}

// A literal, upper-cased in upper-case mode or after a capital code when it
// is a lower-case letter of the text's pair; any other byte ends upper-case
// mode (and takes a pending capital unchanged).
void WordFilter::decodeLiteral(int c) {
  DecoderState& d = decoder_;
  const CharsetTables& cs = t_.charsets;
  const int32_t r = cs.charsetRow;
  const int32_t* lowPos = cs.lowerPosOf(r);
  const bool lower = isAsciiLower(c) || lowPos[c] > 0;
  auto upper = [&] { return isAsciiLower(c) ? c - 32 : cs.upperCharOf(r)[lowPos[c] & 0xFF]; };
  if (d.upperMode) {
    if (lower) {
      c = upper();
    } else {
      d.upperMode = false;
    }
  } else if (d.capitalNext) {
    d.capitalNext = false;
    if (lower) c = upper();
  }
  putDecoded(c & 0xFF);
  d.currentByte = nextBodyByte();
}

// Decodes the token that starts at currentByte into the output buffer and
// reads the byte after it.
void WordFilter::decodeToken() {
  int c = decoder_.currentByte & 0xFF;  // not -1: the caller stops there
  if (t_.symbols.codeSymbol[c] && (decoder_.options & kUseDictionary)) {
    decodeCodeword(c);
    return;
  }
  if (t_.symbols.reservedByte[c] && decodeControl(c)) return;
  decodeLiteral(c);
}

/*
 * decode: one call per original byte. Tokens are decoded only when the
 * output buffer is empty; each token's bytes are then handed out one by one.
 */
int WordFilter::decode() {
  DecoderState& d = decoder_;
  if (firstDecode) {
    firstDecode = false;
    if (!tempFile && !copyStreamFromCoder()) {
      // A scratch stream that failed is no damage of the stream: the
      // caller reports its error instead.
      if (scratchError) {
        t_.transformError = true;
      } else {
        reportCorrupted();
      }
      emptyOutput();
      d.phase = DecoderPhase::kFinished;
    }
  }
  if (d.phase == DecoderPhase::kNotStarted) {
    emptyOutput();
    d.phase = tempFile && initialiseDecoder(tempFile) ? DecoderPhase::kBody : DecoderPhase::kFinished;
  }
  if (d.phase == DecoderPhase::kBody) {
    if (d.outputRead < d.outputFill) return d.outputBuffer[d.outputRead++];
    while (d.currentByte != -1) {
      emptyOutput();
      decodeToken();
      if (t_.transformError) d.phase = DecoderPhase::kFinished;
      if (d.outputFill > 0) return d.outputBuffer[d.outputRead++];
    }
    emptyOutput();
    putDecoded(-1);  // writes out a held space
    d.phase = DecoderPhase::kFinished;
  }
  if (d.outputRead < d.outputFill) return d.outputBuffer[d.outputRead++];
  return -1;
}

}  // namespace lumex
