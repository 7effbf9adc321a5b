/*
 * Wraps a libebur128 state: planar float blocks are interleaved, fed to the library in the order
 * they arrive, and read back as integrated loudness and true peak.
 */
#include "LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace Vesk
{
struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    ~State()
    {
        if (meter != nullptr)
            ebur128_destroy(&meter);
    }
};

LoudnessMeter::LoudnessMeter(double sampleRate, int channels)
    : state(std::make_unique<State>()), numChannels(channels)
{
    // If ebur128_init fails the pointer stays null; add() then ignores its blocks and both
    // readings return -HUGE_VAL.
    state->meter = ebur128_init((unsigned) channels, (unsigned long) std::lround(sampleRate),
                                EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const float* const* channels, int n)
{
    if (state->meter == nullptr || n <= 0)
        return;
    interleaved.resize((size_t) n * (size_t) numChannels);
    // The library takes whole frames, so sample i of channel ch goes to i * numChannels + ch: in
    // stereo, sample 3 of channel 1 lands at index 7.
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < n; ++i)
            interleaved[(size_t) i * (size_t) numChannels + (size_t) ch] = channels[ch][i];
    ebur128_add_frames_float(state->meter, interleaved.data(), (size_t) n);
}

double LoudnessMeter::integratedLufs() const
{
    double lufs = -HUGE_VAL;
    if (state->meter == nullptr || ebur128_loudness_global(state->meter, &lufs) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return lufs;
}

double LoudnessMeter::truePeakDb() const
{
    double peak = 0.0;
    for (int ch = 0; state->meter != nullptr && ch < numChannels; ++ch)
    {
        double p = 0.0;
        if (ebur128_true_peak(state->meter, (unsigned) ch, &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    // The peak is a linear amplitude, so 0.5 reads about -6.02 dB; zero has no logarithm.
    return peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
}
} // namespace Vesk
