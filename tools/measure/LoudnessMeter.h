#pragma once

#include <memory>
#include <vector>

namespace Vesk
{
// Integrated loudness (ITU-R BS.1770-4: K-weighting, 400 ms blocks, absolute gate at
// -70 LUFS, relative gate 10 LU below) and true peak (4x oversampled) of a stereo signal,
// measured by libebur128. Feed it blocks in order, then read the figures at any time.
class LoudnessMeter
{
public:
    LoudnessMeter(double sampleRate, int channels = 2);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // One block of n samples per channel, one pointer per channel.
    void add(const float* const* channels, int n);

    // LUFS; -HUGE_VAL when nothing passed the gates (silence).
    double integratedLufs() const;
    // dBTP over all channels; -HUGE_VAL for digital silence.
    double truePeakDb() const;

private:
    struct State; // the library's meter state
    std::unique_ptr<State> state;
    int numChannels;
    std::vector<float> interleaved;
};
} // namespace Vesk
