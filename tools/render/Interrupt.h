#pragma once

#include <juce_core/juce_core.h>

// A render killed by SIGINT, SIGTERM or SIGHUP must not leave its hidden temporary files
// behind. The temporary files register here while they exist; the signal handler removes
// every registered one (unlink is safe in a handler), then lets the signal end the program
// as it would have.
namespace VeskRender
{
void removeTemporariesOnSignal(); // installs the handlers, once, at start-up

// Registers a file for removal on a signal for as long as the guard lives.
class SignalGuard
{
public:
    SignalGuard() = default;
    explicit SignalGuard(const juce::File& file);
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    int slot = -1;
};
} // namespace VeskRender
