#pragma once
// Reading and replacing a file whole. A replacement goes into a new file beside it, which is
// then moved over it, so a write cut short never leaves a broken or half-written file.
#include <filesystem>
#include <optional>
#include <string>

namespace tavlo {

// Replaces the file at `path` (the file a symbolic link points to, when it is one; the link
// stays) with `text`, keeping its permissions. Raises std::runtime_error with
// "Failed to open config file at {}" when the new file cannot be created beside it, and
// "Failed to write config file at {}" when it cannot be written or moved into place (on Windows
// a file that another program holds open is waited for up to two seconds first); the
// original is then left as it was and no temporary file is left behind. Temporary files of its
// own naming that a killed writer left beside the file are removed once a minute old.
void ReplaceFileContents(const std::filesystem::path& path, const std::string& text);

// The bytes of the file at `path`, or nothing when it cannot be opened or read. On Windows the
// file is opened so that a program moving a new version over it meanwhile does not refuse it.
std::optional<std::string> ReadFileContents(const std::filesystem::path& path);

}  // namespace tavlo
