// Dictionary files: line 1 (a number), six charset pairs, then one word per
// line. The encoder's and the decoder's load sequences fill a Transform's
// charset tables, word table and symbol tables from at most two files.
#pragma once

#include <cstdint>

namespace lumex {

class Transform;

// Encoder's load: the main and the short dictionary (paths may be nullptr:
// not used), with the charset pair chosen from the letters counted in the
// analysed sample (byteCounts, 256 entries). Returns false after a reported
// error (the file's transform is then given up).
bool loadEncoderDictionaries(Transform& t, const char* mainPath, const char* shortPath, int32_t options,
                             const int32_t* byteCounts);

// Decoder's load, with t.charsets.charsetRow already taken from the stream.
// Errors are reported by message; returns false when the load ended on one.
bool loadDecoderDictionaries(Transform& t, const char* mainPath, const char* shortPath, int32_t options);

}  // namespace lumex
