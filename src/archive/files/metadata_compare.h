// Compare and --force on what a file keeps besides its bytes: a file whose
// bytes are the stored ones may still differ in mode, modification time or
// (when the run restores owners, as root) owner and group. The per-file sink
// (stored_file_sink) calls these once the bytes are found identical.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "archive/format/entry_metadata.h"

namespace lumex {

// The result word of a file whose bytes are identical but not its metadata.
constexpr char kMetadataDiffers[] = "metadata differs";
// The result word once --force has set them.
constexpr char kMetadataRestored[] = "metadata restored";

// What of the stored metadata a file on disk (its fstat) does not have, as
// extraction would set it (the mode less mask; the owner only where the
// run restores owners): "" when nothing, else "mode", "time", "owner" or
// several of them joined by ", ".
std::string metadataDifference(const struct stat& st, const FileMetadata& stored, uint32_t mask);

// Sets the stored metadata on an open file of identical bytes (--force):
// false with errno set.
bool setMetadataOf(int fd, const FileMetadata& stored, uint32_t mask);

}  // namespace lumex
