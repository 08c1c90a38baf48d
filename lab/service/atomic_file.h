// Files that a kill -9 must never leave half written: the new text goes to a
// temporary file beside the old one, reaches the disk, and is renamed over it;
// the folder is synced too, so the rename itself survives a crash.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace lab {

// Replaces `path` with `text` (mode `mode`, also when an older file had
// another); a reader sees the old file or the new one, never a mix. Throws
// std::runtime_error when the file was not replaced; once it was, a folder
// that cannot be synced is only reported on the error output.
void write_atomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0600);

}  // namespace lab
