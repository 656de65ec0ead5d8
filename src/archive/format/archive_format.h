// The archive format's fixed values and the order of the header's lines.
// An archive is the magic line ("lumex -c" and the level), one line per
// stored file, the terminator byte, the coded data and the checksum
// trailer (archive_trailer.h).
#pragma once

#include <cstdint>

namespace lumex {

// The name the magic line starts with: "lumex -".
constexpr char kMagicName[] = "lumex";
// Ends the header's file lines.
constexpr int kHeaderTerminator = 0x1A;
// The flag character between '-' and the level in the magic line this
// writer puts first: the archive ends with a checksum trailer. Readers that
// know nothing of the flag still take the level from the line's last
// character.
constexpr char kTrailerFlag = 'c';

// The key the header's lines are ordered by (ascending; equal keys keep the
// input order), built from a file's examination so that files of the same
// kind and those using the same dictionaries end up next to each other.
// Computed in 32 bits without sign and read as a signed number.
inline int32_t headerOrderKey(uint32_t kind, uint32_t dictionaryIndex, uint32_t shortDictionaryIndex,
                              uint32_t options) {
  const uint32_t key = (524271u - 16u * dictionaryIndex - 128u * kind - shortDictionaryIndex) * 2048u - options;
  return static_cast<int32_t>(key);
}

}  // namespace lumex
