// libFuzzer target for the transform decoder, built with the other fuzz
// targets (fuzz/README.md). The shipped dictionary lies beside the program
// (the build directory), so streams that name "_eng" load it as in a real
// extraction.
//
// The first input byte chooses how the rest reaches the decoder:
//   0: a whole stream in an attached file (the compress side);
//   1: the same stream behind a level-0 coder (the extract side), with the
//      length field kept within a little of the input's size so that a copy
//      stays short;
//   2: a body decoded with a small dictionary loaded once (pair 0 ASCII,
//      pair 1 Latin-1), so that codewords name real words; the second byte
//      sets foldUtf8 and, now and then, a charset pair that does not exist;
//   3: a body decoded with the shipped dictionary, loaded once, the second
//      byte as in mode 2. Modes 2 and 3 skip the load of every input, which
//      modes 0 and 1 pay for each stream that names a dictionary.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "coding/arithmetic_coder.h"
#include "coding/model_state.h"
#include "fuzz_support.h"
#include "transform/dictionary_discovery.h"
#include "transform/dictionary_loader.h"
#include "transform/word_filter.h"
#include "transform/word_transform.h"

using namespace lumex;

namespace {

FILE* fileWith(const uint8_t* data, size_t size) { return lumex_fuzz::memoryFileWith(data, size); }

// Decodes until -1, at most limit bytes; the limit is generous enough that
// hitting it means the decoder did not come to an end.
void drain(WordFilter& filter, size_t limit) {
  for (size_t i = 0; i < limit; i++) {
    if (filter.decode() < 0) return;
  }
  std::abort();
}

// The dictionary file of mode 2, written once; it is loaded again whenever a
// stream of modes 0 and 1 has replaced the tables in between.
std::string dictionaryPath;
enum Loaded { kNone, kTest, kShipped };
Loaded dictionaryCurrent = kNone;

void removeDictionary() {
  if (!dictionaryPath.empty()) std::remove(dictionaryPath.c_str());
}

bool loadTestDictionary() {
  if (dictionaryPath.empty()) {
    std::string text = "9\nABCDEFGHIJKLMNOPQRSTUVWXYZ\nabcdefghijklmnopqrstuvwxyz\n";
    std::string upper, lower;
    for (int i = 0; i < 26; i++) {
      upper.push_back(static_cast<char>(0xC0 + i));
      lower.push_back(static_cast<char>(0xE0 + i));
    }
    text += upper + "\n" + lower + "\n\n\n\n\n\n\n\n\n";
    for (const char* w : {"the", "word", "of", "day", "abc", "def", "and", "question", "ground", ""}) {
      text += std::string(w) + "\n";
    }
    char path[] = "/tmp/lumex-fuzz-dict-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    dictionaryPath = path;
    std::atexit(removeDictionary);
  }
  wordTransform.transformOptions = kDefaultOptions;
  wordTransform.charsetRow = 0;
  return loadEncoderDictionaries(dictionaryPath.c_str(), nullptr, true);
}

bool loadShippedDictionary() {
  static const std::string path = dictionaryDirectory() + "temp_VOKA_dict_eng.dic";
  wordTransform.transformOptions = kDefaultOptions;
  wordTransform.charsetRow = 0;
  return loadDecoderDictionaries(path.c_str(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 4;
  data++;
  size--;
  wordTransform.transformError = false;
  const size_t limit = 1024 * (size + 16);

  if (mode == 0) {
    dictionaryCurrent = kNone;
    wordTransform.decoderPhase = 0;
    FILE* t = fileWith(data, size);
    {
      WordFilter filter(nullptr);
      filter.tempFile = t;
      drain(filter, limit);
    }
    std::fclose(t);
    wordTransform.decoderPhase = 0;
    return 0;
  }

  if (mode == 1) {
    dictionaryCurrent = kNone;
    std::string stream(reinterpret_cast<const char*>(data), size);
    if (stream.size() < 4) stream.resize(4);
    uint32_t length = 0;
    for (int k = 0; k < 4; k++) length = (length << 8) | static_cast<uint8_t>(stream[static_cast<size_t>(k)]);
    if (length > stream.size() + 64 && length < 0x80000000u) {
      length = static_cast<uint32_t>(length % (stream.size() + 64));
      for (int k = 0; k < 4; k++) stream[static_cast<size_t>(k)] = static_cast<char>(length >> (24 - 8 * k));
    }
    const int32_t savedLevel = modelState.level;
    modelState.level = 0;
    FILE* a = fileWith(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    {
      ArithmeticCoder coder(ArithmeticCoder::kDecompress, a);
      WordFilter filter(&coder);
      drain(filter, limit);
    }
    std::fclose(a);
    modelState.level = savedLevel;
    return 0;
  }

  // modes 2 and 3: a body with the test or the shipped dictionary.
  if (size < 1) return 0;
  const Loaded wanted = mode == 2 ? kTest : kShipped;
  if (dictionaryCurrent != wanted) {
    dictionaryCurrent = kNone;
    if (!(wanted == kTest ? loadTestDictionary() : loadShippedDictionary())) return 0;
    dictionaryCurrent = wanted;
  }
  const uint8_t control = data[0];
  data++;
  size--;
  WordTransform& wt = wordTransform;
  wt.transformOptions = (control & 1) ? (kDefaultOptions | kFoldUtf8) : (kDefaultOptions & ~kFoldUtf8);
  const int row = (control >> 1) & 7;
  wt.charsetRow = row < 2 ? row : (row == 7 ? static_cast<int32_t>(control) * 37 - 4000 : 0);
  FILE* t = fileWith(data, size);
  {
    WordFilter filter(nullptr);
    filter.tempFile = t;
    filter.firstDecode = false;
    wt.decoderPhase = 1;
    wt.outputFill = 0;
    wt.outputRead = 0;
    wt.heldSpace = -1;
    wt.capitalNext = false;
    wt.upperMode = false;
    wt.bodyLength = static_cast<int32_t>(size);
    wt.bodyRead = size ? 1 : 0;
    wt.currentByte = size ? getc(t) : -1;
    drain(filter, limit);
  }
  std::fclose(t);
  wt.decoderPhase = 0;
  return 0;
}
