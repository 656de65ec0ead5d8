// The word table and its three-probe hash.
#include "transform/word_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lumex {

void WordTable::release() {
  words_ = std::vector<const uint8_t*>();
  lengths_ = std::vector<uint8_t>();
  text_.reset();
  textSize_ = 0;
  wordCount_ = 0;
  lastIndexFilled_ = false;
}

// The hash is allocated by the first load that stores words; a load
// without words leaves an unallocated hash empty.
void WordTable::clearHash() { std::fill(hash_.begin(), hash_.end(), 0); }

void WordTable::prepareIndexesOnly() {
  words_.assign(static_cast<size_t>(kMaxWords) + 1, nullptr);
  lengths_.assign(static_cast<size_t>(kMaxWords) + 1, 0);
}

bool WordTable::prepare(int64_t textBytes) {
  text_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(textBytes)]());
  if (!text_) return false;
  if (hash_.empty()) hash_.assign(size_t{1} << kWordHashBits, 0);
  textSize_ = textBytes;
  wordCount_ = 1;
  return true;
}

// Two stored words are the same when their length bytes are equal and their
// bytes are equal over that length.
bool WordTable::sameWord(uint32_t index, const uint8_t* bytes, int32_t n) const {
  const uint8_t length = static_cast<uint8_t>(n);
  return lengths_[index] == length && std::memcmp(words_[index], bytes, length) == 0;
}

bool WordTable::add(const uint8_t* storage, int32_t n, int32_t first, int32_t maxCount) {
  const int32_t index = wordCount_;
  words_[static_cast<size_t>(index)] = storage;
  lengths_[static_cast<size_t>(index)] = static_cast<uint8_t>(n);

  // The first empty slot of the three takes the word, unless an earlier
  // slot holds the same word (a duplicate line takes no index). When s3 is
  // taken the word is dropped without comparison.
  const WordSlots slots = wordSlots(wordHashOf(storage, n), n);
  for (int k = 0; k < 3; ++k) {
    uint32_t& slot = hash_[slots.s[k]];
    if (slot == 0) {
      slot = static_cast<uint32_t>(index);
      wordCount_ += 1;
      break;
    }
    if (k == 2 || sameWord(slot, storage, n)) break;
  }

  if (wordCount_ > kMaxWords || static_cast<int64_t>(wordCount_) >= static_cast<int64_t>(first) + maxCount) {
    wordCount_ -= 1;
    lastIndexFilled_ = true;
    return false;
  }
  return true;
}

int32_t WordTable::findHashed(uint32_t h, const uint8_t* bytes, int32_t n) const {
  if (hash_.empty() || words_.empty() || n < 0) return -1;
  const WordSlots slots = wordSlots(h, n);
  for (uint32_t s : slots.s) {
    const uint32_t index = hash_[s];
    if (index == 0) return -1;
    if (lengths_[index] == n && std::memcmp(words_[index], bytes, static_cast<size_t>(n)) == 0) {
      return index <= static_cast<uint32_t>(kMaxWords) ? static_cast<int32_t>(index) : -1;
    }
  }
  return -1;
}

bool WordTable::holds(int32_t index) const {
  if (index < 1 || index > kMaxWords || words_.empty()) return false;
  if (!(index < wordCount_ || (lastIndexFilled_ && index <= kMaxWords))) return false;
  return words_[static_cast<size_t>(index)] != nullptr;
}

}  // namespace lumex
