#pragma once
// Narrow strings at the library's boundary are in the system code page; paths inside are
// wide on Windows. These two conversions are the only place where that difference shows.
#include <filesystem>
#include <string>

std::filesystem::path ToPath(const std::string& narrow);
std::string ToNarrow(const std::filesystem::path& path);
// The path with "/" separators, in the system code page.
std::string ToGenericNarrow(const std::filesystem::path& path);
