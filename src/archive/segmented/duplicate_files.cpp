/*
 * Finds files whose bytes repeat those of another, reading as few of them as it can. Sizes are
 * counted first, so a file with a size of its own is not opened. The others are hashed in order
 * and looked up among the contents known from before, then among the new files already passed,
 * where a byte comparison confirms the match. Results gather in found, and the first open or read
 * that fails ends the search with its message in why, leaving found incomplete.
 */
#include "archive/segmented/duplicate_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "archive/segmented/segment_io.h"

namespace lumex {

namespace {

constexpr size_t kBlock = size_t{1} << 20;

// A descriptor closed on every way out.
struct Descriptor {
  // A copy would close the same descriptor a second time, so these stay local and are passed by
  // reference.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

class Finder {
 public:
  Finder(const std::vector<uint64_t>& sizes, const OpenForDuplicates& open, const ReadFailureMessage& readFailure,
         DuplicateFiles& found, std::string& why)
      : sizes_(sizes), open_(open), readFailure_(readFailure), found_(found), why_(why) {}

  bool run(const std::vector<KnownContent>& earlier, uint32_t firstNumber) {
    const size_t n = sizes_.size();
    found_.sameAs.assign(n, 0);
    found_.hashed.assign(n, false);
    found_.content.assign(n, ContentChecksum());
    std::map<uint64_t, size_t> sizeCount;
    for (const KnownContent& k : earlier) sizeCount[k.size] += 2;  // any file of its size is read
    for (uint64_t size : sizes_) sizeCount[size]++;
    // The stored files of each size and checksum, earliest first: a file
    // refers to the first of them it equals.
    std::map<std::pair<uint64_t, ContentChecksum>, std::vector<uint32_t>> stored;
    std::map<std::pair<uint64_t, ContentChecksum>, uint32_t> known;
    // emplace keeps the first entry, so among earlier contents that are equal the one listed first
    // is referred to.
    for (const KnownContent& k : earlier) known.emplace(std::make_pair(k.size, k.content), k.number);
    std::vector<bool> referredTo(n, false);
    for (uint32_t i = 0; i < n; i++) {
      // With new sizes 5, 5, 7 and 9 and an earlier 7, the counts are 2 for 5, 3 for 7 and 1 for
      // 9: only the 9 is skipped. Skipped files keep sameAs 0 and hashed false.
      if (sizes_[i] == 0 || sizeCount[sizes_[i]] < 2) continue;
      if (!checksum(i)) return false;
      const std::pair<uint64_t, ContentChecksum> key(sizes_[i], found_.content[i]);
      // A match with an earlier content rests on size and checksum alone, as open_ reaches only
      // the new files. It adds to the bytes but not to the groups.
      const auto earlierFile = known.find(key);
      if (earlierFile != known.end()) {
        refer(i, earlierFile->second);
        continue;
      }
      std::vector<uint32_t>& candidates = stored[key];
      bool same = false;
      for (uint32_t j : candidates) {
        if (!equal(j, i, same)) return false;
        if (!same) continue;
        // A group is counted once, at its first repeat: three equal files give one group and twice
        // their size in bytes.
        if (!referredTo[j]) found_.groups++;
        referredTo[j] = true;
        refer(i, firstNumber + j);
        break;
      }
      // Only a file that matched nothing becomes a candidate, so a reference never leads to a file
      // that is itself a reference. Files that share a key but differ in bytes all stay listed.
      if (!same) candidates.push_back(i);
    }
    return true;
  }

 private:
  void refer(uint32_t i, uint32_t number) {
    // Stored one higher because 0 means no match: with firstNumber 10, a match with new file 2 is
    // number 12 and is stored as 13.
    found_.sameAs[i] = number + 1;
    found_.bytes += sizes_[i];
  }

  bool openFile(uint32_t i, Descriptor& d) {
    d.fd = open_(i, why_);
    return d.fd >= 0;
  }

  bool readBlock(uint32_t i, const Descriptor& d, uint64_t at, std::vector<uint8_t>& block, size_t length) {
    if (segmented::readAt(d.fd, at, block.data(), length)) {
      found_.bytesRead += length;
      return true;
    }
    // errno has to be read before any other call can change it.
    why_ = readFailure_(i, errno);
    return false;
  }

  bool checksum(uint32_t i) {
    Descriptor d;
    if (!openFile(i, d)) return false;
    ContentHasher hasher;
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(sizes_[i], kBlock)));
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB. The result is marked as hashed only once the
    // last block is in.
    for (uint64_t at = 0; at < sizes_[i]; at += block.size()) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(block.size(), sizes_[i] - at));
      if (!readBlock(i, d, at, block, length)) return false;
      hasher.add(block.data(), length);
    }
    found_.hashed[i] = true;
    found_.content[i] = hasher.digest();
    return true;
  }

  // Files j and i, of one size, compared byte for byte.
  bool equal(uint32_t j, uint32_t i, bool& same) {
    Descriptor a, b;
    if (!openFile(j, a) || !openFile(i, b)) return false;
    const size_t blockSize = static_cast<size_t>(std::min<uint64_t>(sizes_[i], kBlock));
    std::vector<uint8_t> x(blockSize), y(blockSize);
    same = true;
    for (uint64_t at = 0; at < sizes_[i] && same; at += blockSize) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(blockSize, sizes_[i] - at));
      if (!readBlock(j, a, at, x, length) || !readBlock(i, b, at, y, length)) return false;
      // Only length bytes are compared, since in a shorter last block the rest of both buffers
      // still holds the block before.
      same = std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(length), y.begin());
    }
    return true;
  }

  const std::vector<uint64_t>& sizes_;
  const OpenForDuplicates& open_;
  const ReadFailureMessage& readFailure_;
  DuplicateFiles& found_;
  std::string& why_;
};

}  // namespace

bool findDuplicateFiles(const std::vector<uint64_t>& sizes, const OpenForDuplicates& open,
                        const ReadFailureMessage& readFailure, DuplicateFiles& found, std::string& why,
                        const std::vector<KnownContent>& earlier, uint32_t firstNumber) {
  return Finder(sizes, open, readFailure, found, why).run(earlier, firstNumber);
}

}  // namespace lumex
