#pragma once
// A value that writer threads replace and the overlay thread copies once per frame, always as a
// whole: a small lock held only while the plain value is copied in or out. No allocation.
#include <mutex>

template <typename T>
class Shared {
public:
    Shared() = default;
    explicit Shared(const T& initial) : value(initial) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void Store(const T& next) {
        std::lock_guard guard(lock);
        value = next;
    }
    T Load() const {
        std::lock_guard guard(lock);
        return value;
    }

    // Reads a new value from a copy of the current one with `read`. What `read` assigned is
    // published even when it throws (the exception then goes on), so a reader that fails half
    // way leaves its earlier values in force, and the overlay thread never sees half a record.
    template <typename Read>
    void Update(Read&& read) {
        T next = Load();
        try {
            read(next);
        } catch (...) {
            Store(next);
            throw;
        }
        Store(next);
    }

private:
    mutable std::mutex lock;
    T value{};
};
