// Byte sources and sinks: reads across refills, the end, errors and where
// a FILE* is left; sinks that grow, drop after an error and report failed
// flushes; and the arithmetic coder giving the same bytes over memory as
// over a file. Links only the coding layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "coding/arithmetic_coder.h"
#include "coding/byte_stream.h"

using namespace lumex;

namespace {

// Hands out bytes 0, 1, 2, ... in chunks of chunk bytes; after total bytes
// the end, or with failWith a read error.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(size_t chunk, size_t total, int failWith) : chunk_(chunk), total_(total), failWith_(failWith) {}
  bool rewind() override { return false; }
  int refills = 0;

 protected:
  bool refill() override {
    refills++;
    if (made_ >= total_) {
      if (failWith_) setError(failWith_);
      return false;
    }
    const size_t n = std::min(chunk_, total_ - made_);
    for (size_t i = 0; i < n; i++) buffer_[i] = static_cast<uint8_t>(made_ + i);
    made_ += n;
    setBuffer(buffer_, buffer_ + n);
    return true;
  }

 private:
  size_t chunk_, total_, made_ = 0;
  int failWith_;
  uint8_t buffer_[64];
};

std::vector<int> drain(ByteSource& s, size_t most) {
  std::vector<int> got;
  for (size_t i = 0; i < most; i++) {
    const int c = s.get();
    got.push_back(c);
    if (c < 0) break;
  }
  return got;
}

FILE* fileWith(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

}  // namespace

TEST(ByteSource, ReadsAcrossRefillsToTheEndOrTheError) {
  const struct {
    size_t chunk, total;
    int failWith;
  } cases[] = {{1, 5, 0}, {3, 10, 0}, {64, 64, 0}, {7, 0, 0}, {4, 9, EIO}, {5, 0, ENOSPC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunk << "/" << c.total << " errno " << c.failWith);
    ChunkedSource s(c.chunk, c.total, c.failWith);
    const std::vector<int> got = drain(s, c.total + 5);
    ASSERT_EQ(got.size(), c.total + 1);
    for (size_t i = 0; i < c.total; i++) ASSERT_EQ(got[i], static_cast<int>(i & 0xFF));
    EXPECT_EQ(got.back(), -1);
    EXPECT_EQ(s.consumed(), static_cast<int64_t>(c.total));
    EXPECT_EQ(s.error(), c.failWith);
    // The end stays the end; after an error nothing more is asked for.
    const int refills = s.refills;
    EXPECT_EQ(s.get(), -1);
    EXPECT_EQ(s.consumed(), static_cast<int64_t>(c.total));
    if (c.failWith) {
      EXPECT_EQ(s.refills, refills);
    }
  }
}

TEST(ByteSource, MemoryRewindsAndCounts) {
  const std::vector<uint8_t> bytes = {7, 0, 255};
  MemorySource s(bytes);
  EXPECT_EQ(drain(s, 10), (std::vector<int>{7, 0, 255, -1}));
  EXPECT_EQ(s.consumed(), 3);
  ASSERT_TRUE(s.rewind());
  EXPECT_EQ(s.consumed(), 0);
  EXPECT_EQ(s.get(), 7);
  MemorySource empty(nullptr, 0);
  EXPECT_EQ(empty.get(), -1);
  EXPECT_EQ(empty.error(), 0);
}

// A file source reads a buffer ahead; release puts the file where the bytes
// handed out end, also past a refill.
TEST(ByteSource, FileReleaseLeavesThePositionOfTheBytesConsumed) {
  std::string bytes(kStreamBufferBytes + 100, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7);
  for (size_t take : {size_t{0}, size_t{1}, kStreamBufferBytes, kStreamBufferBytes + 3, bytes.size() + 2}) {
    SCOPED_TRACE(take);
    FILE* f = fileWith(bytes);
    FileSource s(f);
    for (size_t i = 0; i < take; i++) {
      const int c = s.get();
      if (i < bytes.size()) {
        ASSERT_EQ(c, static_cast<uint8_t>(bytes[i]));
      }
    }
    s.release();
    EXPECT_EQ(std::ftell(f), static_cast<long>(std::min(take, bytes.size())));
    EXPECT_EQ(s.error(), 0);
    // Reading goes on from there, through the file or the source.
    if (take < bytes.size()) {
      EXPECT_EQ(s.get(), static_cast<uint8_t>(bytes[take]));
    }
    std::fclose(f);
  }
}

TEST(ByteSource, FileReadErrorIsKept) {
  FILE* f = std::fopen("/dev/null", "w");  // not open for reading: EBADF
  ASSERT_NE(f, nullptr);
  FileSource s(f);
  EXPECT_EQ(s.get(), -1);
  EXPECT_EQ(s.error(), EBADF);
  std::fclose(f);
}

TEST(ByteSink, MemoryGrowsAndHandsTheBytesOver) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{100000}}) {
    SCOPED_TRACE(n);
    MemorySink sink;
    for (size_t i = 0; i < n; i++) sink.put(static_cast<int>(i * 13));
    EXPECT_EQ(sink.written(), static_cast<int64_t>(n));
    const std::vector<uint8_t>& bytes = sink.bytes();
    ASSERT_EQ(bytes.size(), n);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 13));
    sink.put(1);  // goes on after bytes()
    EXPECT_EQ(sink.take().size(), n + 1);
    EXPECT_TRUE(sink.bytes().empty());
    EXPECT_TRUE(sink.flush());
  }
}

// Past its limit a memory sink fails with EFBIG and keeps what fitted; a
// file sink reports a failed write at the latest when it is flushed.
TEST(ByteSink, FailedWritesAreReported) {
  MemorySink limited(5000);
  for (int i = 0; i < 6000; i++) limited.put(i);
  EXPECT_FALSE(limited.flush());
  EXPECT_EQ(limited.error(), EFBIG);
  EXPECT_EQ(limited.bytes().size(), 5000u);

  for (size_t n : {size_t{1}, kStreamBufferBytes * 2 + 1}) {
    SCOPED_TRACE(n);
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    {
      FileSink sink(full);
      for (size_t i = 0; i < n; i++) sink.put(static_cast<int>(i));
      EXPECT_FALSE(sink.flush());
      EXPECT_EQ(sink.error(), ENOSPC);
    }
    std::fclose(full);
  }
}

// Any coded bits give the same stream over memory as over a file, and the
// decoder over memory keeps the bound and the count of reads past the end.
TEST(ArithmeticCoder, MemoryAndFileGiveTheSameStream) {
  std::vector<int> bits, probabilities;
  uint32_t s = 12345;
  for (int i = 0; i < 30000; i++) {
    s = s * 1103515245u + 12345u;
    const int p = static_cast<int>((s >> 8) % 4096);
    probabilities.push_back(p);
    bits.push_back(((s >> 20) % 4096) < static_cast<uint32_t>(p) ? 1 : 0);
  }
  MemorySink memory;
  {
    ArithmeticCoder coder(memory);
    for (size_t i = 0; i < bits.size(); i++) coder.code(bits[i], probabilities[i]);
    coder.flush();
  }
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ArithmeticCoder coder(ArithmeticCoder::kCompress, f);
    for (size_t i = 0; i < bits.size(); i++) coder.code(bits[i], probabilities[i]);
    coder.flush();
    EXPECT_EQ(std::ftell(f), static_cast<long>(memory.bytes().size()));  // flush settles the file
  }
  std::string fromFile(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  ASSERT_EQ(std::fread(&fromFile[0], 1, fromFile.size(), f), fromFile.size());
  std::fclose(f);
  const std::vector<uint8_t>& stream = memory.bytes();
  ASSERT_EQ(std::string(stream.begin(), stream.end()), fromFile);

  // Trailing bytes beyond the bound are not read.
  std::vector<uint8_t> withTrailer = stream;
  withTrailer.insert(withTrailer.end(), {1, 2, 3, 4, 5, 6});
  MemorySource in(withTrailer);
  ArithmeticCoder decoder(in, false, static_cast<int64_t>(stream.size()));
  for (size_t i = 0; i < bits.size(); i++) ASSERT_EQ(decoder.code(0, probabilities[i]), bits[i]) << i;
  EXPECT_EQ(decoder.bytesReadPastEnd(), ArithmeticCoder::kReadAhead);
  EXPECT_FALSE(decoder.streamCutShort());
  EXPECT_EQ(in.consumed(), static_cast<int64_t>(stream.size()));
}

// A decoding coder over a FILE* leaves it just behind its preload (and,
// once settled, behind the bytes it took), as the archive's reader expects.
TEST(ArithmeticCoder, FileDecoderSettlesWhereItsBytesEnd) {
  FILE* f = fileWith(std::string(200000, 'x'));
  {
    ArithmeticCoder decoder(ArithmeticCoder::kDecompress, f);
    EXPECT_EQ(std::ftell(f), ArithmeticCoder::kPreloadBytes);
  }
  std::rewind(f);
  ArithmeticCoder storing(ArithmeticCoder::kDecompress, f, true);
  EXPECT_EQ(std::ftell(f), 0);
  for (int i = 0; i < 70000; i++) ASSERT_EQ(storing.loadByte(), 'x');
  storing.settle();
  EXPECT_EQ(std::ftell(f), 70000);
  std::fclose(f);
}
