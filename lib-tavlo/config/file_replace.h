#pragma once
// Replacing a file whole: the new text goes into a new file beside it, which is then moved over
// it, so a write cut short never leaves a broken or half-written file.
#include <filesystem>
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

}  // namespace tavlo
