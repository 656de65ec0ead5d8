// The per-byte symbol tables of the word encoder and decoder: which bytes
// 0x80..0xFF carry codewords, which input bytes must be escaped, and the
// rank order of the code symbols.
#pragma once

#include <cstdint>

namespace lumex {

struct CharsetTables;

struct SymbolTables {
  bool codeSymbol[256] = {};    // may occur in a codeword
  bool reservedByte[256] = {};  // escaped when it occurs in the input
  int32_t symbolByte[256] = {};  // the code symbols in increasing order (by rank)
  int32_t symbolRank[256] = {};  // the rank of each code symbol, 0 for other bytes
  int32_t symbolCount = 0;

  // Rebuilds the tables from the options and the pair charsets.charsetRow.
  void build(int32_t options, const CharsetTables& charsets);
};

}  // namespace lumex
