// The word table and its three-probe hash.
#include "transform/word_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace lumex {

void WordTable::release() {
  words_ = std::vector<const uint8_t*>();
  lengths_ = std::vector<uint8_t>();
  text_.reset();
  textSize_ = 0;
  wordCount_ = 0;
  lastIndexFilled_ = false;
  source_ = WordSource();
  hasSource_ = false;
}

void WordTable::moveWordsTo(WordTable& to) {
  to.hash_ = std::move(hash_);
  to.usedSlots_ = std::move(usedSlots_);
  to.words_ = std::move(words_);
  to.lengths_ = std::move(lengths_);
  to.text_ = std::move(text_);  // the words' pointers stay valid: the buffer itself does not move
  to.textSize_ = textSize_;
  to.wordCount_ = wordCount_;
  to.lastIndexFilled_ = lastIndexFilled_;
  to.source_ = std::move(source_);
  to.hasSource_ = hasSource_;
  hash_ = std::vector<uint32_t>();
  usedSlots_ = std::vector<uint32_t>();
  release();
}

void WordTable::setAside() {
  if (hasSource_) {
    auto aside = std::make_unique<WordTable>();
    moveWordsTo(*aside);
    aside_ = std::move(aside);
    return;
  }
  release();
  clearHash();
}

bool WordTable::takeBack(const std::vector<uint8_t>& mainBytes, const std::vector<uint8_t>* shortBytes,
                         int32_t charsetRow) {
  if (!aside_) return false;
  const WordSource& s = aside_->source_;
  const bool same = s.charsetRow == charsetRow && s.withShort == (shortBytes != nullptr) &&
                    s.mainBytes == mainBytes && (!shortBytes || s.shortBytes == *shortBytes);
  if (!same) return false;
  // This table is empty and its hash unallocated (setAside() moved them).
  aside_->moveWordsTo(*this);
  aside_.reset();
  return true;
}

void WordTable::setSource(WordSource source) {
  source_ = std::move(source);
  hasSource_ = true;
}

// The hash is allocated by the first load that stores words; a load
// without words leaves an unallocated hash empty.
void WordTable::clearHash() {
  // Only add() writes slots, and it lists each one it writes: emptying those
  // empties the hash without going over all 2^21 slots.
  for (uint32_t slot : usedSlots_) hash_[slot] = 0;
  usedSlots_.clear();
}

void WordTable::prepareIndexesOnly() {
  words_.assign(static_cast<size_t>(kMaxWords) + 1, nullptr);
  lengths_.assign(static_cast<size_t>(kMaxWords) + 1, 0);
}

bool WordTable::prepare(int64_t textBytes) {
  text_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(textBytes)]());
  if (!text_) return false;
  if (hash_.empty() && aside_ && !aside_->hash_.empty()) {
    hash_ = std::move(aside_->hash_);  // the same 8 MiB, emptied, spares a new allocation
    usedSlots_ = std::move(aside_->usedSlots_);
    clearHash();
  }
  aside_.reset();  // a new load replaces the words put aside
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
      usedSlots_.push_back(slots.s[k]);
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
