// The encoder's per-byte symbol tables (code symbols, reserved bytes, ranks)
// and, with the dictionary in use, the allocation of the word table.
#pragma once

namespace lumex {

// Rebuilds codeSymbol, reservedByte, symbolByte, symbolRank and symbolCount
// from transformOptions and charsetRow. With useDictionary it also sets
// maxWords to 44880 and allocates words and wordLengths (maxWords + 1
// entries each, zeroed). Returns false when that allocation failed.
bool resetSymbolTables();

}  // namespace lumex
