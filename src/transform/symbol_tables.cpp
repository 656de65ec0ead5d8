// The encoder's symbol tables: which bytes 0x80..0xFF carry codewords, which
// input bytes must be escaped, and the rank order of the code symbols.
#include "transform/symbol_tables.h"

#include <algorithm>
#include <cstdlib>

#include "transform/word_transform.h"

namespace lumex {

bool resetSymbolTables() {
  WordTransform& t = wordTransform;
  const int32_t options = t.transformOptions;
  const bool useDictionary = (options & kUseDictionary) != 0;
  const bool codeCapitals = (options & kCodeCapitals) != 0;
  const int32_t r = t.charsetRow;
  const bool pairValid = r >= 0 && r < 6;

  std::fill(std::begin(t.codeSymbol), std::end(t.codeSymbol), false);
  std::fill(std::begin(t.reservedByte), std::end(t.reservedByte), false);
  std::fill(std::begin(t.symbolByte), std::end(t.symbolByte), 0);
  std::fill(std::begin(t.symbolRank), std::end(t.symbolRank), 0);

  for (int b = 0x80; b <= 0xFF; ++b) {
    bool symbol = true;
    if (useDictionary && pairValid) {
      if (t.lowerPos[r][b] > 0) symbol = false;
      if (t.upperPos[r][b] > 0 && !codeCapitals) symbol = false;
    }
    t.codeSymbol[b] = symbol;
    if (symbol && useDictionary) t.reservedByte[b] = true;
  }
  for (int b : {6, 7, 12, 14, 64}) t.reservedByte[b] = true;
  if (options & kPadPunctuation) t.reservedByte[8] = true;

  t.symbolCount = 0;
  for (int b = 0; b < 256; ++b) {
    if (!t.codeSymbol[b]) continue;
    t.symbolByte[t.symbolCount] = b;
    t.symbolRank[b] = t.symbolCount;
    t.symbolCount += 1;
  }

  if (!useDictionary) return true;
  t.maxWords = kMaxWords;
  std::free(t.words);
  std::free(t.wordLengths);
  t.words = static_cast<const uint8_t**>(std::calloc(static_cast<size_t>(t.maxWords) + 1, sizeof(uint8_t*)));
  t.wordLengths = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(t.maxWords) + 1, 1));
  return t.words != nullptr && t.wordLengths != nullptr;
}

}  // namespace lumex
