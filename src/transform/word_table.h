// The word table: the loaded dictionary words by index (from 1), stored back
// to back in one buffer, and the open-addressed hash that finds a word's
// index from its bytes with three fixed probes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lumex {

constexpr int32_t kMaxWords = 44880;  // the indexes a codeword can express
constexpr int kWordHashBits = 21;
constexpr uint32_t kWordHashMask = (1u << kWordHashBits) - 1;

// h = h * 23 + b over the bytes (unsigned, 32-bit wrap-around), from h.
inline uint32_t extendWordHash(uint32_t h, uint8_t b) { return h * 23u + b; }
inline uint32_t wordHashOf(const uint8_t* bytes, int32_t n) {
  uint32_t h = 0;
  for (int32_t i = 0; i < n; ++i) h = extendWordHash(h, bytes[i]);
  return h;
}

// The three slots of a word of n bytes whose full hash is h.
struct WordSlots {
  uint32_t s[3];
};
inline WordSlots wordSlots(uint32_t h, int32_t n) {
  const uint32_t s1 = h & kWordHashMask;
  const uint32_t len = static_cast<uint32_t>(n);
  return {{s1, (s1 + 29u * len) & kWordHashMask, (s1 + 841u * len) & kWordHashMask}};
}

// What a completed load read its words from: every byte of the main and of
// the short file (as parsed: the load reads the files into memory first), and
// the pair the words were read in (pair 5 converts them). Two loads of equal
// sources store the same words in the same slots.
struct WordSource {
  std::vector<uint8_t> mainBytes;
  std::vector<uint8_t> shortBytes;
  bool withShort = false;
  int32_t charsetRow = 0;
};

// The loaded words live in a part of their own that tables can share: a
// table made by shared() reads the words of another without a copy (runs on
// several threads from one primed model load one dictionary once). Shared
// words are never changed: a table whose words are shared gives itself new
// ones before it changes anything.
class WordTable {
 public:
  WordTable() : d_(std::make_shared<Words>()) {}
  WordTable(WordTable&& other) noexcept : d_(std::move(other.d_)), aside_(std::move(other.aside_)) {
    other.d_ = empty();
  }
  WordTable& operator=(WordTable&& other) noexcept {
    if (this != &other) {
      d_ = std::move(other.d_);
      aside_ = std::move(other.aside_);
      other.d_ = empty();
    }
    return *this;
  }

  // A table that reads the words this one keeps (those in use, else those
  // put aside), as they are now, without a copy.
  WordTable shared() const;
  // Whether this table reads the same words as other (one made by
  // shared() from the other, or from the same table).
  bool sharesWordsWith(const WordTable& other) const { return d_ == other.d_; }

  // Drops every word and the buffer; wordCount() becomes 0. The hash keeps
  // its slots until prepare() clears them.
  void release();

  // --- reuse of a load by the next one (successive files of a run) ---
  // Begins a load: the words of a completed load (one with a source) are put
  // aside for a later load of the same bytes and the table is left empty, as
  // release() and clearHash() leave it; without a source it is just those two.
  void setAside();
  // Takes the words put aside back when they were read from exactly these
  // bytes (shortBytes nullptr: no short file) in pair charsetRow, so the
  // table is what reading them again would make; false when they were not.
  bool takeBack(const std::vector<uint8_t>& mainBytes, const std::vector<uint8_t>* shortBytes, int32_t charsetRow);
  // Records the source of the words just read, which lets setAside() keep them.
  void setSource(WordSource source);
  bool hasSource() const { return d_->hasSource; }
  // Whether the table keeps the words of a completed load, in use or put
  // aside (a load without words since), for a later load to take back.
  bool keepsWords() const { return d_->hasSource || (aside_ && aside_->hasSource); }
  // Empties the hash.
  void clearHash();
  // Allocates a zeroed text buffer of textBytes bytes (and the hash, on
  // first use, or the emptied hash of the words put aside, which are then
  // dropped); wordCount() becomes 1. False when the buffer cannot be had
  // (the load then goes on without words).
  bool prepare(int64_t textBytes);
  // Allocates the index tables only (a load without words).
  void prepareIndexesOnly();

  // Appends the word of n bytes stored at storage (NUL-terminated, inside
  // the buffer) under the next index, unless one of its slots already holds
  // the same word or all three are taken. Returns false when the index
  // limit was reached: the last index is then filled and reading must stop.
  // first and maxCount bound the indexes one file may take.
  bool add(const uint8_t* storage, int32_t n, int32_t first, int32_t maxCount);

  // Index of the word of n bytes (hash h over them), -1 when not loaded.
  int32_t findHashed(uint32_t h, const uint8_t* bytes, int32_t n) const;
  int32_t find(const uint8_t* bytes, int32_t n) const { return findHashed(wordHashOf(bytes, n), bytes, n); }

  // Whether index names a loaded word: 1 .. wordCount - 1, or up to
  // kMaxWords after a load that reached the limit.
  bool holds(int32_t index) const;

  const uint8_t* word(int32_t index) const { return d_->words[static_cast<size_t>(index)]; }
  uint8_t length(int32_t index) const { return d_->lengths[static_cast<size_t>(index)]; }
  int32_t wordCount() const { return d_->wordCount; }
  bool lastIndexFilled() const { return d_->lastIndexFilled; }
  uint8_t* text() const { return d_->text.get(); }
  uint8_t* textEnd() const { return d_->text.get() + d_->textSize; }

 private:
  struct Words {
    std::vector<uint32_t> hash;           // slot -> index, 0 for empty
    std::vector<uint32_t> usedSlots;      // the slots add() has filled since the hash was last emptied
    std::vector<const uint8_t*> words;    // kMaxWords + 1 entries; index 0 unused
    std::vector<uint8_t> lengths;         // kMaxWords + 1 entries
    std::unique_ptr<uint8_t[]> text;      // the words, each at a multiple of 4
    int64_t textSize = 0;
    int32_t wordCount = 0;
    bool lastIndexFilled = false;  // the load reached the limit: index kMaxWords holds a word
    WordSource source;
    bool hasSource = false;
  };
  // The words of a moved-from table: none (shared, so never changed).
  static std::shared_ptr<Words> empty();
  // The words, this table's own from here on: new empty ones when they
  // were shared.
  Words& own();
  bool sameWord(uint32_t index, const uint8_t* bytes, int32_t n) const;

  std::shared_ptr<Words> d_;      // never null
  std::shared_ptr<Words> aside_;  // the words of the last completed load, during a load
};

}  // namespace lumex
