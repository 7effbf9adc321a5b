/*
 * Each call appends a header line and up to 24 stack frames to a log file, reopened every time.
 */
#pragma once
// TEMPORARY call trace, not to be committed.
#include <execinfo.h>
#include <cstdio>
#include <juce_events/juce_events.h>
inline void traceTmp(const char* what, double a = 0, double b = 0)
{
    FILE* f = std::fopen("/tmp/vesk-trace.log", "a");
    if (f == nullptr) return;
    const bool msg = juce::MessageManager::getInstanceWithoutCreating() != nullptr
                     && juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread();
    std::fprintf(f, "== %s a=%g b=%g msgthread=%d t=%lld\n", what, a, b, msg ? 1 : 0, (long long) juce::Time::getMillisecondCounter());
    void* frames[24];
    int n = backtrace(frames, 24);
    // The frames bypass stdio's buffer and go straight to the descriptor, so an unflushed header
    // would land after them.
    std::fflush(f);
    backtrace_symbols_fd(frames, n, fileno(f));
    std::fclose(f);
}
