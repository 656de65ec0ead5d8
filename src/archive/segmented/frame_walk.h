// Reading a segmented archive whose index is lost or damaged: the walk
// over its segments' frames from the front.
#pragma once

#include <string>

#include "archive/segmented/segment_io.h"
#include "archive/segmented/segmented_archive.h"

namespace lumex {
namespace segmented {

// Reads an archive whose index is lost or damaged from its segments'
// frames: each segment found complete is decoded, every file it holds
// whole is extracted (or compared, or tested) as usual, and every other
// file that can be named (cut into pieces, in a segment cut short or
// damaged) is reported. Always status 1: the index was lost.
SegmentedReport readByFrames(const std::string& archive, const OpenArchive& in, const std::string& damage,
                             SegmentedMode mode, const SegmentedSettings& settings, SegmentCodec& codec,
                             const SegmentedEvents& events);

}  // namespace segmented
}  // namespace lumex
