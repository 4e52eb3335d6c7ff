#include "config/file_replace.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavlo {

namespace fs = std::filesystem;

namespace {

// A name nobody else uses, in the same folder so the move stays on one file system.
fs::path TemporaryBeside(const fs::path& target, int attempt) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path temp = target;
    temp.replace_filename(fmt::format(".{}.{:08x}{:04x}{:02x}.tmp", target.filename().string(),
                                      seed ^ static_cast<unsigned>(ticks), counter++ & 0xffff, attempt & 0xff));
    return temp;
}

// A writer killed between creating its temporary file and moving it into place leaves that file
// behind. Ours are recognised by name; one this old is no write in progress of another instance.
constexpr auto kStaleAfter = std::chrono::minutes(1);

// The names TemporaryBeside gives: "." + target name + "." + 14 hex digits + ".tmp". Compared
// in the platform's own characters, so no name needs converting.
bool IsOwnTemporary(const fs::path::string_type& name, const fs::path::string_type& target) {
    using Char = fs::path::value_type;
    const fs::path::string_type prefix = Char('.') + target + Char('.');
    const fs::path::string_type suffix = fs::path(".tmp").native();
    if (name.size() != prefix.size() + 14 + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 14; ++i) {
        const Char c = name[i];
        if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))) return false;
    }
    return true;
}

void RemoveStaleTemporaries(const fs::path& target) {
    const auto before = fs::file_time_type::clock::now() - kStaleAfter;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& candidate = it->path();
        if (!IsOwnTemporary(candidate.filename().native(), target.filename().native())) continue;
        std::error_code each;
        if (!fs::is_regular_file(fs::symlink_status(candidate, each))) continue;
        const auto written = fs::last_write_time(candidate, each);
        if (!each && written < before) fs::remove(candidate, each);
    }
}

#ifdef _WIN32

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// The file is written in text mode: each line break becomes CR LF.
std::string TextMode(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool CreateNew(const fs::path& temp, const fs::path&, const std::string& text, bool& created) {
    Handle file;
    file.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    created = file.h != INVALID_HANDLE_VALUE;
    if (!created) return false;
    const std::string bytes = TextMode(text);
    DWORD written = 0;
    return WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size() && FlushFileBuffers(file.h);
}

// Another program that has the settings open without sharing deletion (the host reading them,
// an editor, a virus scanner) makes the move fail until it closes them: a few tries for a while.
constexpr auto kInUseWait = std::chrono::seconds(2);
constexpr auto kInUseRetry = std::chrono::milliseconds(20);

bool MoveOver(const fs::path& temp, const fs::path& target) {
    const auto deadline = std::chrono::steady_clock::now() + kInUseWait;
    for (;;) {
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        const bool inUse = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                           error == ERROR_LOCK_VIOLATION;
        if (!inUse || std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(static_cast<DWORD>(kInUseRetry.count()));
    }
}

#else

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool CreateNew(const fs::path& temp, const fs::path& target, const std::string& text, bool& created) {
    Descriptor file;
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created = file.fd >= 0;
    if (!created) return false;
    // The settings keep their owner and permissions (the mode is set after the umask applied).
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (::fchmod(file.fd, st.st_mode & 07777) != 0) return false;
        if (::geteuid() == 0) [[maybe_unused]]
            const int ignored = ::fchown(file.fd, st.st_uid, st.st_gid);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(file.fd, 0666 & ~mask) != 0) return false;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(file.fd, p, left);
        if (n < 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return ::fsync(file.fd) == 0;
}

bool MoveOver(const fs::path& temp, const fs::path& target) { return ::rename(temp.c_str(), target.c_str()) == 0; }

#endif

}  // namespace

void ReplaceFileContents(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        target = fs::canonical(path, ec);
        if (ec) throw std::runtime_error(fmt::format("Failed to open config file at {}", path.string()));
    }
    RemoveStaleTemporaries(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path temp = TemporaryBeside(target, attempt);
        bool created = false;
        const bool written = CreateNew(temp, target, text, created);
        if (!created) {
            if (fs::exists(fs::symlink_status(temp, ec))) continue;  // taken: try another name
            break;
        }
        if (written && MoveOver(temp, target)) return;
        fs::remove(temp, ec);
        throw std::runtime_error(fmt::format("Failed to write config file at {}", path.string()));
    }
    throw std::runtime_error(fmt::format("Failed to open config file at {}", path.string()));
}

std::optional<std::string> ReadFileContents(const fs::path& path) {
#ifdef _WIN32
    // Shared for deletion too: a program that moves a new version over the file (this one's
    // ReplaceFileContents, an editor's save) holds it open with delete access while it does, and
    // an open that does not share that is refused for the moment.
    Handle file;
    file.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[16384];
    DWORD got = 0;
    while (true) {
        if (!ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, got);
    }
#else
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#endif
}

}  // namespace tavlo
