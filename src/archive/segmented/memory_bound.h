// How many segments a run works on at once: the threads asked for, bounded
// by the cores, by the segments there are and by the memory available,
// since every thread holds a whole model of the level.
#pragma once

#include <cstdint>
#include <string>

namespace lumex {

// The MemAvailable figure of a /proc/meminfo text, in bytes. False when
// the line is missing or not "MemAvailable: <number> kB".
bool parseMemAvailable(const std::string& meminfo, uint64_t* bytes);

// MemAvailable of this machine; false where /proc/meminfo cannot be read.
bool readMemAvailable(uint64_t* bytes);

// The peak memory of one run of the level (0..9; others as 4), in bytes:
// what each worker thread adds.
uint64_t memoryPerThread(int level);

// What the process keeps apart from its workers: one primed model (copied
// to each worker) and the run's own buffers.
uint64_t memoryMargin(int level);

struct ThreadChoice {
  unsigned threads = 1;
  std::string note;  // a one-line note when memory lowered the count, else ""
};

// min(requested (0: hardware, itself 0 read as 1), (available - margin) /
// per thread, segments), at least 1. memoryKnown false: no memory bound.
//
// segmentWork is the most one segment's job holds at once beside the
// model: the segment's raw bytes and what is coded from them (create: the
// pieces read and the archive made; reading: the archive read and the
// pieces decoded). A run keeps as many jobs, running or finished and
// waiting to be written, as it has threads, and one more being written, so
// each thread counts the model and segmentWork, and the margin one more
// segmentWork.
ThreadChoice chooseThreads(unsigned requested, unsigned hardware, bool memoryKnown, uint64_t available,
                           int level, uint64_t segments, uint64_t segmentWork = 0);

// What segments finished out of order may hold in memory while they wait
// for their turn, beyond the window of one per thread that chooseThreads
// counts: what the memory available leaves after the margin and the
// threads' shares (0 when nothing is left). Without a known figure: as
// much again as the window.
uint64_t waitingBudget(bool memoryKnown, uint64_t available, int level, unsigned threads, uint64_t segmentWork);

}  // namespace lumex
