/*
 * Holds the slow paths behind get() and put(), which run when a buffer is used up, for files and
 * for memory. Every refill or drain ends in setBuffer, which adds the bytes used in the old buffer
 * to the running count before switching to the new one. Errors stick: a failed source is not
 * refilled, and a failed sink keeps getting buffers whose contents are discarded.
 */
#include "coding/byte_stream.h"

#include <cerrno>
#include <new>
#include <stdexcept>

namespace lumex {

int ByteSource::refillAndGet() {
  if (error_ || !refill() || next_ >= end_) return -1;
  return *next_++;
}

void ByteSink::makeRoom() {
  drain();
  if (next_ == end_) {
    // A drain must leave room; one that did not is a failed write.
    setError(EIO);
  }
}

bool FileSource::refill() {
  const size_t n = std::fread(buffer_, 1, sizeof buffer_, file_);
  if (n == 0) {
    if (std::ferror(file_)) setError(errno);
    setBuffer(buffer_, buffer_);
    return false;
  }
  setBuffer(buffer_, buffer_ + n);
  return true;
}

bool FileSource::rewind() {
  std::rewind(file_);
  resetBuffer();
  clearError();
  return true;
}

void FileSource::release() {
  // If a refill read 65536 bytes and 4 were handed out, the file moves back by 65532. The buffer
  // is then dropped, because keeping it would deliver those bytes twice.
  const size_t back = unread();
  if (back > 0 && fseeko(file_, -static_cast<off_t>(back), SEEK_CUR) != 0) setError(errno);
  setBuffer(nullptr, nullptr);
}

void FileSink::drain() {
  const size_t n = buffered();
  if (n > 0 && !error() && std::fwrite(bufferBegin(), 1, n, file_) != n) setError(errno);
  setBuffer(buffer_, buffer_ + sizeof buffer_);
}

void FileSink::finish() {
  if (std::fflush(file_) != 0) setError(errno);
}

bool MemorySource::refill() {
  if (handed_) {
    setBuffer(data_ + size_, data_ + size_);
    return false;
  }
  handed_ = true;
  setBuffer(data_, data_ + size_);
  return size_ > 0;
}

bool MemorySource::rewind() {
  resetBuffer();
  handed_ = false;
  return true;
}

void MemorySink::drain() {
  const uint8_t* begin = bufferBegin();
  // Bytes in dropped_ never count towards size_, which covers only data held in bytes_.
  if (!error() && begin != dropped_) size_ += buffered();
  if (error()) {
    setBuffer(dropped_, dropped_ + sizeof dropped_);
    return;
  }
  if (size_ == bytes_.size()) {
    // Full: grow to twice the size (at least 4 KiB), within the limit.
    if (size_ >= limit_) {
      setError(EFBIG);
      setBuffer(dropped_, dropped_ + sizeof dropped_);
      return;
    }
    // Sizes run 0, 4096, 8192 and so on; a limit of 5000 would cut the first doubling to 5000. The
    // test against size_ catches a doubling that wraps around.
    size_t grown = size_ < 2048 ? 4096 : size_ * 2;
    if (grown > limit_ || grown < size_) grown = limit_;
    try {
      bytes_.resize(grown);
    } catch (const std::bad_alloc&) {
      setError(ENOMEM);
      setBuffer(dropped_, dropped_ + sizeof dropped_);
      return;
    } catch (const std::length_error&) {
      setError(ENOMEM);
      setBuffer(dropped_, dropped_ + sizeof dropped_);
      return;
    }
  }
  setBuffer(bytes_.data() + size_, bytes_.data() + bytes_.size());
}

bool MemorySink::reserve(size_t n) {
  if (written() != 0 || n <= bytes_.size() || n >= limit_) return false;
  try {
    // One byte more: a drain that finds the room full grows it, and the
    // flush after the last of n bytes must not.
    bytes_.resize(n + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  setBuffer(bytes_.data(), bytes_.data() + bytes_.size());
  return true;
}

const std::vector<uint8_t>& MemorySink::bytes() {
  flush();
  bytes_.resize(size_);
  // The empty range sends the next put() through drain, which finds the vector full and grows it.
  setBuffer(bytes_.data() + size_, bytes_.data() + size_);
  return bytes_;
}

std::vector<uint8_t> MemorySink::take() {
  bytes();
  std::vector<uint8_t> out;
  out.swap(bytes_);
  size_ = 0;
  setBuffer(nullptr, nullptr);
  return out;
}

}  // namespace lumex
