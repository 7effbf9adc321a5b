#include "Interrupt.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace VeskRender
{
namespace
{
// Fixed slots, so that the handler reads only memory that is never reallocated. A slot's
// path is complete before its flag is set, and the flag is cleared before the path is
// reused; the handler reads a path only while its flag is set.
constexpr int numSlots = 16;
constexpr size_t maxPath = 4096;

struct Slot
{
    std::atomic<int> used { 0 };
    char path[maxPath] {};
};
std::array<Slot, numSlots> slots;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void removeAndRaise(int sig)
{
    for (auto& s : slots)
        if (s.used.load(std::memory_order_acquire) == 2)
            ::unlink(s.path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
} // namespace

void removeTemporariesOnSignal()
{
    struct sigaction action {};
    action.sa_handler = removeAndRaise;
    sigemptyset(&action.sa_mask);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaddset(&action.sa_mask, sig); // one handler at a time
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(sig, &action, nullptr);
}

SignalGuard::SignalGuard(const juce::File& file)
{
    const auto path = file.getFullPathName();
    const size_t bytes = path.getNumBytesAsUTF8();
    if (bytes + 1 > maxPath)
        return;
    for (int i = 0; i < numSlots; ++i)
    {
        int expected = 0;
        if (slots[(size_t) i].used.compare_exchange_strong(expected, 1)) // 1: being filled
        {
            std::memcpy(slots[(size_t) i].path, path.toRawUTF8(), bytes + 1);
            slots[(size_t) i].used.store(2, std::memory_order_release); // 2: ready
            slot = i;
            return;
        }
    }
}

SignalGuard::~SignalGuard()
{
    if (slot >= 0)
        slots[(size_t) slot].used.store(0, std::memory_order_release);
}
} // namespace VeskRender
