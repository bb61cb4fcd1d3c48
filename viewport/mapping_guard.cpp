#include "viewport/mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <mutex>

namespace ostra {

namespace {

// The signal handler reads these without locks; a slot is free while `begin` is 0.
struct GuardSlot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<std::atomic<uint8_t>*> lost{nullptr};
};

constexpr size_t slot_count = 1024;
std::array<GuardSlot, slot_count> slots;

// Guards the handler's installation and the handler saved before it.
std::mutex install_mutex;
struct sigaction previous_action {};

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardSlot& slot : slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire))
            continue;
        // A page of zeros in place of the page the file no longer has; the read is retried.
        const uintptr_t page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            break;
        if (std::atomic<uint8_t>* lost = slot.lost.load(std::memory_order_acquire))
            lost->store(1, std::memory_order_release);
        return;
    }
    // Not a guarded page: the previous handler decides, as if this one had never been installed.
    if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction) {
        previous_action.sa_sigaction(signal, info, context);
        return;
    }
    if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(signal);
        return;
    }
    // The fault repeats on return and meets the default action.
    ::sigaction(SIGBUS, &previous_action, nullptr);
}

void install_handler() {
    std::lock_guard<std::mutex> lock(install_mutex);
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_bus_error) return;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction replaced {};
    if (::sigaction(SIGBUS, &action, &replaced) == 0) previous_action = replaced;
}

}  // namespace

bool guard_mapping(const uint8_t* data, uint64_t size, std::atomic<uint8_t>* lost) {
    if (!data || size == 0) return false;
    install_handler();
    const auto begin = reinterpret_cast<uintptr_t>(data);
    for (GuardSlot& slot : slots) {
        uintptr_t free = 0;
        // The slot is claimed with a placeholder so that no reader sees half of it.
        if (!slot.begin.compare_exchange_strong(free, UINTPTR_MAX, std::memory_order_acq_rel))
            continue;
        slot.lost.store(lost, std::memory_order_release);
        slot.end.store(begin + size, std::memory_order_release);
        slot.begin.store(begin, std::memory_order_release);
        return true;
    }
    return false;
}

void unguard_mapping(const uint8_t* data) {
    const auto begin = reinterpret_cast<uintptr_t>(data);
    for (GuardSlot& slot : slots) {
        if (slot.begin.load(std::memory_order_acquire) != begin) continue;
        slot.end.store(0, std::memory_order_release);
        slot.lost.store(nullptr, std::memory_order_release);
        slot.begin.store(0, std::memory_order_release);
        return;
    }
}

}  // namespace ostra
