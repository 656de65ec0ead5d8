/*
 * Codes a byte as eight predicted bits, or passes it straight through when the coder only stores.
 */
#include "model/model_coder.h"

namespace lumex {

void ModelCoder::encodeByte(int b) {
  if (coder_.stores()) {
    coder_.storeByte(b);
    return;
  }
  const int c = permuteByte(b);
  for (int i = 7; i >= 0; i--) code((c >> i) & 1);
}

int ModelCoder::decodeByte() {
  if (coder_.stores()) return coder_.loadByte();
  if (coder_.streamCutShort()) return ArithmeticCoder::kPastEndByte;
  int b = 0;
  for (int i = 0; i < 8; i++) b = 2 * b + code(0);
  // The same permutation as in encodeByte, which must therefore undo itself.
  return permuteByte(b);
}

}  // namespace lumex
