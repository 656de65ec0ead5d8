// Byte sources and sinks: what the coder, the filters and the per-file
// operations read from and write to. Each keeps a buffer: get() and put()
// are inline and touch only the buffer; a virtual call happens only when it
// runs empty (refill) or full (flush). A source or sink over a FILE* stands
// for the file; one over memory lets a whole archive be made and read
// without a file.
//
// Errors: the first failed read or write is kept as an errno (error());
// after it a source gives -1, a sink drops what it is given. Nothing is
// silently lost: a caller that sees error() == 0 at the end has every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace lumex {

class ByteSource {
 public:
  ByteSource() = default;
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The next byte 0..255, or -1 at the end or after an error.
  int get() {
    if (next_ < end_) return *next_++;
    return refillAndGet();
  }
  // errno of the first failed read, 0 while none.
  int error() const { return error_; }
  // Bytes handed out by get() since the source was made or rewound.
  int64_t consumed() const { return handedBefore_ + (next_ - begin_); }

  // Back to the first byte; false (with error() set) when that is not
  // possible.
  virtual bool rewind() = 0;
  // Leaves what the source stands for where the bytes handed out end: a
  // source over a FILE* gives its unread buffered bytes back, so that the
  // file's position is that of the last byte read. Nothing for memory.
  virtual void release() {}

 protected:
  // Makes [begin, end) the next bytes; an empty range means the end.
  // Returns false at the end or on an error (then after setError).
  virtual bool refill() = 0;
  void setBuffer(const uint8_t* begin, const uint8_t* end) {
    handedBefore_ += next_ - begin_;
    begin_ = next_ = begin;
    end_ = end;
  }
  // Forgets the buffer and the count (for rewind).
  void resetBuffer() {
    begin_ = next_ = end_ = nullptr;
    handedBefore_ = 0;
  }
  // Bytes of the buffer not handed out yet.
  size_t unread() const { return static_cast<size_t>(end_ - next_); }
  void setError(int error) {
    if (!error_) error_ = error ? error : 5 /* EIO */;
  }
  void clearError() { error_ = 0; }

 private:
  int refillAndGet();

  const uint8_t* begin_ = nullptr;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t handedBefore_ = 0;
  int error_ = 0;
};

class ByteSink {
 public:
  ByteSink() = default;
  virtual ~ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  // Writes the low 8 bits of b.
  void put(int b) {
    if (next_ == end_) makeRoom();
    *next_++ = static_cast<uint8_t>(b);
  }
  void write(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; i++) put(data[i]);
  }
  // Hands every buffered byte on (to the file, for a sink over a FILE*,
  // and flushes that); false when some write failed, now or before (error()
  // then tells why).
  bool flush() {
    drain();
    if (!error_) finish();
    return error_ == 0;
  }
  // errno of the first failed write, 0 while none.
  int error() const { return error_; }
  // Bytes given to put() since the sink was made.
  int64_t written() const { return drainedBefore_ + (next_ - begin_); }

 protected:
  // Hands the bytes [begin, next) on and sets a new buffer with setBuffer;
  // on a failed write calls setError and still sets a buffer (the bytes put
  // after an error are dropped).
  virtual void drain() = 0;
  // After a drain in flush(): pushes the bytes on from where drain put them.
  virtual void finish() {}
  void setBuffer(uint8_t* begin, uint8_t* end) {
    drainedBefore_ += next_ - begin_;
    begin_ = next_ = begin;
    end_ = end;
  }
  uint8_t* bufferBegin() const { return begin_; }
  size_t buffered() const { return static_cast<size_t>(next_ - begin_); }
  void setError(int error) {
    if (!error_) error_ = error ? error : 5 /* EIO */;
  }

 private:
  void makeRoom();

  uint8_t* begin_ = nullptr;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  int64_t drainedBefore_ = 0;
  int error_ = 0;
};

constexpr size_t kStreamBufferBytes = size_t{1} << 16;

// Reads a FILE* from where it stands, a buffer ahead. release() seeks it
// back by the bytes read ahead and not handed out, so the file's position
// is that of the bytes consumed; the file must then be seekable (a pipe is
// read only by sources never released). The destructor does not touch the
// file, which may be closed by then. The FILE* stays the caller's.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(FILE* file) : file_(file) {}
  bool rewind() override;
  void release() override;
  FILE* file() const { return file_; }

 protected:
  bool refill() override;

 private:
  FILE* file_;
  uint8_t buffer_[kStreamBufferBytes];
};

// Writes to a FILE* at its position: a full buffer goes out with fwrite,
// flush() (and the destructor) writes the rest and flushes the FILE*, so a
// failed write shows in error() by then. The FILE* stays the caller's and
// must outlive the sink.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(FILE* file) : file_(file) {}
  ~FileSink() override { flush(); }
  FILE* file() const { return file_; }

 protected:
  void drain() override;
  void finish() override;

 private:
  FILE* file_;
  uint8_t buffer_[kStreamBufferBytes];
};

// Reads bytes the caller keeps alive and unchanged while the source lives.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit MemorySource(const std::vector<uint8_t>& bytes) : MemorySource(bytes.data(), bytes.size()) {}
  bool rewind() override;

 protected:
  bool refill() override;

 private:
  const uint8_t* data_;
  size_t size_;
  bool handed_ = false;  // the one buffer (all the data) has been set
};

// Appends to a vector it owns; growth that fails is the sink's error
// (ENOMEM), and so is growth beyond limit bytes (EFBIG).
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(size_t limit = SIZE_MAX) : limit_(limit) {}
  // Before the first byte: room for n bytes made at once, so that a sink
  // that knows its size never grows (nor copies) on the way. Grows as
  // usual past it; false, with nothing changed, when the room cannot be had.
  bool reserve(size_t n);
  // The bytes written so far (flushes first).
  const std::vector<uint8_t>& bytes();
  // Hands the bytes over and starts empty again.
  std::vector<uint8_t> take();

 protected:
  void drain() override;

 private:
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;  // the bytes of bytes_ that hold data; the rest is buffer
  size_t limit_;
  uint8_t dropped_[256];  // where bytes go after an error
};

}  // namespace lumex
