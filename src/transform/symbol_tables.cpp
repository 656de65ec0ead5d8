// The symbol tables: every byte 0x80..0xFF is a code symbol unless, with the
// dictionary in use, it is a letter of the text's charset pair (upper-case
// letters only without codeCapitals); code symbols and the control codes are
// reserved.
#include "transform/symbol_tables.h"

#include <algorithm>

#include "transform/charset_tables.h"
#include "transform/codeword.h"
#include "transform/transform_options.h"

namespace lumex {

void SymbolTables::build(int32_t options, const CharsetTables& charsets) {
  const bool useDictionary = (options & kUseDictionary) != 0;
  const bool codeCapitals = (options & kCodeCapitals) != 0;
  const int32_t r = charsets.charsetRow;
  const bool pairValid = CharsetTables::isPair(r);

  std::fill(std::begin(codeSymbol), std::end(codeSymbol), false);
  std::fill(std::begin(reservedByte), std::end(reservedByte), false);
  std::fill(std::begin(symbolByte), std::end(symbolByte), 0);
  std::fill(std::begin(symbolRank), std::end(symbolRank), 0);

  for (int b = 0x80; b <= 0xFF; ++b) {
    bool symbol = true;
    if (useDictionary && pairValid) {
      if (charsets.lowerPos[r][b] > 0) symbol = false;
      if (charsets.upperPos[r][b] > 0 && !codeCapitals) symbol = false;
    }
    codeSymbol[b] = symbol;
    if (symbol && useDictionary) reservedByte[b] = true;
  }
  for (int b : {kBreakCode, kUpperCode, kEscapeCode, kCrLfCode, kCapitalCode}) reservedByte[b] = true;
  if (options & kPadPunctuation) reservedByte[kJoinCode] = true;

  symbolCount = 0;
  for (int b = 0; b < 256; ++b) {
    if (!codeSymbol[b]) continue;
    symbolByte[symbolCount] = b;
    symbolRank[b] = symbolCount;
    symbolCount += 1;
  }
}

}  // namespace lumex
