// The word table and its three-probe hash.
#include "transform/word_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace lumex {

std::shared_ptr<WordTable::Words> WordTable::empty() {
  static const std::shared_ptr<Words> none = std::make_shared<Words>();
  return none;
}

// Shared words are read by other tables, maybe on other threads: they are
// left as they are, and this table starts from none of its own.
WordTable::Words& WordTable::own() {
  if (d_.use_count() > 1) d_ = std::make_shared<Words>();
  return *d_;
}

WordTable WordTable::shared() const {
  WordTable t;
  t.d_ = d_->hasSource || !aside_ ? d_ : aside_;
  return t;
}

void WordTable::release() {
  if (d_.use_count() > 1) {
    d_ = std::make_shared<Words>();
    return;
  }
  Words& w = *d_;
  w.words = std::vector<const uint8_t*>();
  w.lengths = std::vector<uint8_t>();
  w.text.reset();
  w.textSize = 0;
  w.wordCount = 0;
  w.lastIndexFilled = false;
  w.source = WordSource();
  w.hasSource = false;
}

void WordTable::setAside() {
  if (d_->hasSource) {
    aside_ = std::move(d_);  // the words' pointers stay valid: their buffer does not move
    d_ = std::make_shared<Words>();
    return;
  }
  release();
  clearHash();
}

bool WordTable::takeBack(const std::vector<uint8_t>& mainBytes, const std::vector<uint8_t>* shortBytes,
                         int32_t charsetRow) {
  if (!aside_) return false;
  const WordSource& s = aside_->source;
  const bool same = s.charsetRow == charsetRow && s.withShort == (shortBytes != nullptr) &&
                    s.mainBytes == mainBytes && (!shortBytes || s.shortBytes == *shortBytes);
  if (!same) return false;
  // This table is empty and its hash unallocated (setAside() left it so).
  d_ = std::move(aside_);
  return true;
}

void WordTable::setSource(WordSource source) {
  Words& w = own();
  w.source = std::move(source);
  w.hasSource = true;
}

// The hash is allocated by the first load that stores words; a load
// without words leaves an unallocated hash empty.
void WordTable::clearHash() {
  // Only add() writes slots, and it lists each one it writes: emptying those
  // empties the hash without going over all 2^21 slots.
  Words& w = own();
  for (uint32_t slot : w.usedSlots) w.hash[slot] = 0;
  w.usedSlots.clear();
}

void WordTable::prepareIndexesOnly() {
  Words& w = own();
  w.words.assign(static_cast<size_t>(kMaxWords) + 1, nullptr);
  w.lengths.assign(static_cast<size_t>(kMaxWords) + 1, 0);
}

bool WordTable::prepare(int64_t textBytes) {
  Words& w = own();
  w.text.reset(new (std::nothrow) uint8_t[static_cast<size_t>(textBytes)]());
  if (!w.text) return false;
  if (w.hash.empty() && aside_ && aside_.use_count() == 1 && !aside_->hash.empty()) {
    w.hash = std::move(aside_->hash);  // the same 8 MiB, emptied, spares a new allocation
    w.usedSlots = std::move(aside_->usedSlots);
    clearHash();
  }
  aside_.reset();  // a new load replaces the words put aside
  if (w.hash.empty()) w.hash.assign(size_t{1} << kWordHashBits, 0);
  w.textSize = textBytes;
  w.wordCount = 1;
  return true;
}

// Two stored words are the same when their length bytes are equal and their
// bytes are equal over that length.
bool WordTable::sameWord(uint32_t index, const uint8_t* bytes, int32_t n) const {
  const uint8_t length = static_cast<uint8_t>(n);
  return d_->lengths[index] == length && std::memcmp(d_->words[index], bytes, length) == 0;
}

bool WordTable::add(const uint8_t* storage, int32_t n, int32_t first, int32_t maxCount) {
  Words& w = *d_;  // made its own by prepare()
  const int32_t index = w.wordCount;
  w.words[static_cast<size_t>(index)] = storage;
  w.lengths[static_cast<size_t>(index)] = static_cast<uint8_t>(n);

  // The first empty slot of the three takes the word, unless an earlier
  // slot holds the same word (a duplicate line takes no index). When s3 is
  // taken the word is dropped without comparison.
  const WordSlots slots = wordSlots(wordHashOf(storage, n), n);
  for (int k = 0; k < 3; ++k) {
    uint32_t& slot = w.hash[slots.s[k]];
    if (slot == 0) {
      slot = static_cast<uint32_t>(index);
      w.usedSlots.push_back(slots.s[k]);
      w.wordCount += 1;
      break;
    }
    if (k == 2 || sameWord(slot, storage, n)) break;
  }

  if (w.wordCount > kMaxWords || static_cast<int64_t>(w.wordCount) >= static_cast<int64_t>(first) + maxCount) {
    w.wordCount -= 1;
    w.lastIndexFilled = true;
    return false;
  }
  return true;
}

int32_t WordTable::findHashed(uint32_t h, const uint8_t* bytes, int32_t n) const {
  const Words& w = *d_;
  if (w.hash.empty() || w.words.empty() || n < 0) return -1;
  const WordSlots slots = wordSlots(h, n);
  for (uint32_t s : slots.s) {
    const uint32_t index = w.hash[s];
    if (index == 0) return -1;
    if (w.lengths[index] == n && std::memcmp(w.words[index], bytes, static_cast<size_t>(n)) == 0) {
      return index <= static_cast<uint32_t>(kMaxWords) ? static_cast<int32_t>(index) : -1;
    }
  }
  return -1;
}

bool WordTable::holds(int32_t index) const {
  const Words& w = *d_;
  if (index < 1 || index > kMaxWords || w.words.empty()) return false;
  if (!(index < w.wordCount || (w.lastIndexFilled && index <= kMaxWords))) return false;
  return w.words[static_cast<size_t>(index)] != nullptr;
}

}  // namespace lumex
