/*
 * Turns the trailer's status into the report's checksum state; until markRead() is called the
 * answer is kNotRead, whatever status found() has stored.
 */
#include "archive/single/run_checksums.h"

namespace lumex {

ChecksumState RunChecksums::state() const {
  if (!read_) return ChecksumState::kNotRead;
  switch (trailer_) {
    case TrailerStatus::kFound: return ChecksumState::kVerified;
    case TrailerStatus::kAbsent: return ChecksumState::kAbsent;
    case TrailerStatus::kUnknownVersion: return ChecksumState::kUnknownVersion;
    case TrailerStatus::kDamaged: return ChecksumState::kDamaged;
  }
  return ChecksumState::kNotRead;
}

}  // namespace lumex
