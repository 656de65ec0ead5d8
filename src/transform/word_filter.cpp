// The encode side of the WordFilter: stream header with the option bytes and
// the dictionary fields, the body from the word encoder, the trailer, and the
// length written back into the first four bytes.
#include "transform/word_filter.h"


#include <string>

#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/scratch_stream.h"
#include "transform/stream_header.h"
#include "transform/word_encoder.h"
#include "transform/word_transform.h"

namespace lumex {

namespace {

// The recorded suffix of a discovered dictionary name: suffixLength bytes
// right after the prefix (fewer when the name is shorter).
std::string nameSuffix(const std::string& name, int prefixLength, int32_t suffixLength) {
  if (name.size() < static_cast<size_t>(prefixLength) + static_cast<size_t>(suffixLength)) {
    return name.size() > static_cast<size_t>(prefixLength) ? name.substr(prefixLength) : std::string();
  }
  return name.substr(prefixLength, static_cast<size_t>(suffixLength));
}

// The path and the recorded suffix of a chosen dictionary; both empty when
// it is not used (no dictionary, an empty suffix, or an index that names no
// discovered dictionary).
struct ChosenDictionary {
  std::string path;
  std::string suffix;
};

ChosenDictionary chosenDictionary(const Transform& t, int32_t options, int32_t index, int32_t suffixLength,
                                  int prefixLength) {
  if (!(options & kUseDictionary) || suffixLength <= 0 || index < 0 || index >= t.discovered.count()) return {};
  const std::string& name = t.discovered.names[static_cast<size_t>(index)];
  return {t.directory() + name, nameSuffix(name, prefixLength, suffixLength)};
}

const char* pathOrNone(const std::string& path) { return path.empty() ? nullptr : path.c_str(); }

}  // namespace

WordFilter::WordFilter(Transform& t, FilterType type, ModelCoder* c, const Analysis& analysis)
    : Filter(type, c), t_(t), analysis_(analysis) {}

WordFilter::~WordFilter() {
  if (decodeCopy) std::fclose(decodeCopy);
  // tempFile is owned by the per-file operation (or it was decodeCopy).
}

void WordFilter::encode(ByteSource& in, int32_t n) {
  int32_t options = analysis_.options;
  t_.charsets.charsetRow = 0;
  const ChosenDictionary mainDictionary =
      chosenDictionary(t_, options, analysis_.dictionaryIndex, analysis_.mainSuffixLength, kMainPrefixLength);
  const ChosenDictionary shortDictionary = chosenDictionary(t_, options, analysis_.shortDictionaryIndex,
                                                            analysis_.shortSuffixLength, kShortPrefixLength);

  const long start = std::ftell(tempFile);
  for (;;) {
    writeStreamStart(tempFile, options);
    if (!loadEncoderDictionaries(t_, pathOrNone(mainDictionary.path), pathOrNone(shortDictionary.path), options,
                                 analysis_.byteCounts)) {
      return;  // the loader has reported why; the stream stays unfinished
    }
    if (options & kUseDictionary) {
      writeDictionaryFields(tempFile, t_.charsets.charsetRow, shortDictionary.suffix, mainDictionary.suffix);
    }
    bool finished;
    int encoderReadError;
    {
      // The body goes through a sink of its own, handed on to tempFile
      // before the stream is cut or finished there.
      FileSink body(tempFile);
      WordEncoder encoder(t_, options, in, body, n);
      finished = encoder.run();
      encoderReadError = encoder.readError();
      body.flush();
    }
    if (encoderReadError) {
      readError = encoderReadError;
      return;  // the stream stays unfinished; the caller reports the read error
    }
    if (finished) break;

    // The word encoder met a high byte outside a C2/C3 pair and cleared
    // foldUtf8: write the stream again from the start, with nothing of the
    // first attempt left behind it.
    if (!truncateScratchStream(tempFile, start)) {
      // A file that cannot be truncated keeps the stale tail; the decoder's
      // check then rejects the stream and the file is stored plainly.
    }
    std::fseek(tempFile, start, SEEK_SET);
    if (!in.rewind()) {
      readError = in.error();
      return;
    }
  }
  finishStream(tempFile, start);
}

}  // namespace lumex
