/*
 * Converts between narrow strings in the system's ANSI code page and filesystem paths. On Windows
 * both directions pass through a UTF-16 string; elsewhere the path class does the whole
 * conversion.
 */
#include "text.h"

#ifdef _WIN32
#include <windows.h>

namespace {

std::wstring widen(const std::string& narrow) {
    // The system call reports an error for a length of zero, so an empty string is answered here.
    if (narrow.empty()) return {};
    // The first call only measures. Because the length is passed explicitly, the count includes no
    // terminator.
    const int size = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), size);
    return wide;
}

std::string narrowed(const std::wstring& wide) {
    if (wide.empty()) return {};
    // Counted in bytes, which can exceed the number of wide characters in a multi-byte code page.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

}  // namespace

std::filesystem::path ToPath(const std::string& narrow) { return std::filesystem::path(widen(narrow)); }
std::string ToNarrow(const std::filesystem::path& path) { return narrowed(path.wstring()); }
std::string ToGenericNarrow(const std::filesystem::path& path) { return narrowed(path.generic_wstring()); }

#else

std::filesystem::path ToPath(const std::string& narrow) { return std::filesystem::path(narrow); }
std::string ToNarrow(const std::filesystem::path& path) { return path.string(); }
std::string ToGenericNarrow(const std::filesystem::path& path) { return path.generic_string(); }

#endif
