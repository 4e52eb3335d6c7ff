/*
 * Gives each handle a single owner that frees it on destruction, on reset and when another owner
 * is moved in. UniqueHandle leaves the freeing call to a Traits type with a static Close, so a new
 * kind of handle needs just such a type and an alias. ComPtr follows the same pattern for COM
 * references but calls Release itself. Neither type can be copied, and a moved-from owner is
 * empty.
 */
#pragma once
// One small owner per kind of platform handle, so that every path releases what it holds.
#include <windows.h>

#include <utility>

template <typename Handle, typename Traits>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) : handle(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle(std::exchange(other.handle, Handle{})) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle = std::exchange(other.handle, Handle{});
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    // Closes the old handle before storing the new one, so passing in the handle already held
    // would leave a closed one stored.
    void reset(Handle h = Handle{}) {
        if (handle) Traits::Close(handle);
        handle = h;
    }
    Handle get() const { return handle; }
    // Gives the handle up without closing it; the caller must close it from then on.
    Handle release() { return std::exchange(handle, Handle{}); }
    // Only null counts as empty: INVALID_HANDLE_VALUE would pass as a held handle and be given to
    // Close.
    explicit operator bool() const { return handle != Handle{}; }

private:
    Handle handle{};
};

struct HookTraits {
    static void Close(HHOOK h) { UnhookWindowsHookEx(h); }
};
using UniqueHook = UniqueHandle<HHOOK, HookTraits>;

struct KernelHandleTraits {
    static void Close(HANDLE h) { CloseHandle(h); }
};
// Events, threads, files: whatever CloseHandle closes.
using UniqueKernelHandle = UniqueHandle<HANDLE, KernelHandleTraits>;

struct GdiObjectTraits {
    static void Close(HGDIOBJ h) { DeleteObject(h); }
};
using UniqueGdiObject = UniqueHandle<HGDIOBJ, GdiObjectTraits>;

// A COM interface pointer that releases its reference.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            pointer = std::exchange(other.pointer, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        // The member is already null when Release runs, so code reached from Release finds this
        // owner empty.
        if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
    }
    Interface* get() const { return pointer; }
    Interface* operator->() const { return pointer; }
    // For functions that hand out a new reference: releases the current one first.
    Interface** put() {
        reset();
        return &pointer;
    }
    explicit operator bool() const { return pointer != nullptr; }

private:
    Interface* pointer = nullptr;
};
