#pragma once

#include <functional>

namespace ostra {

// A lock of the caller (the Python binding's interpreter lock) that long core work gives up while
// it touches only its own data, and holds again around what may reach the caller's objects.
// `release` gives it up and returns what `restore` needs to take it back; `acquire` holds it
// whether or not this thread had given it up, and returns what `unacquire` needs to undo that.
// Empty members (the default) do nothing: the caller's lock, if any, stays held throughout.
struct CallerLock {
    std::function<void*()> release;
    std::function<void(void*)> restore;
    std::function<void*()> acquire;
    std::function<void(void*)> unacquire;
};

// Gives up the caller's lock while it lives.
class ReleasedCallerLock {
  public:
    explicit ReleasedCallerLock(const CallerLock& lock)
        : lock_(lock), token_(lock.release ? lock.release() : nullptr) {}
    ~ReleasedCallerLock() {
        if (lock_.restore) lock_.restore(token_);
    }
    ReleasedCallerLock(const ReleasedCallerLock&) = delete;
    ReleasedCallerLock& operator=(const ReleasedCallerLock&) = delete;

  private:
    const CallerLock& lock_;
    void* token_;
};

// Holds the caller's lock while it lives (also inside a ReleasedCallerLock).
class HeldCallerLock {
  public:
    explicit HeldCallerLock(const CallerLock& lock)
        : lock_(lock), token_(lock.acquire ? lock.acquire() : nullptr) {}
    ~HeldCallerLock() {
        if (lock_.unacquire) lock_.unacquire(token_);
    }
    HeldCallerLock(const HeldCallerLock&) = delete;
    HeldCallerLock& operator=(const HeldCallerLock&) = delete;

  private:
    const CallerLock& lock_;
    void* token_;
};

}  // namespace ostra
