/*
 * Builds eleven wavetables at ten band limits from lists of harmonic strengths, and keeps one
 * shared set for the whole process. harmonicAmplitude supplies the strengths; the constructor
 * writes them into a spectrum, runs one inverse FFT per level, scales the result and then
 * interleaves each level with the one it crossfades into. The interleaved copies are made from
 * finished levels, so they come last for each table. get() hands the bank out as const.
 */
#include "WaveBank.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace Vesk
{
// t must be 0..10, because the fundamental is looked up by t directly. A negative result is
// allowed and turns that harmonic upside down.
float WaveBank::harmonicAmplitude(int t, int harmonic) noexcept
{
    const float h = (float) harmonic;
    const bool odd = (harmonic & 1) != 0;

    // The fundamental has its own table because some shapes depart from their formula there: the
    // switch would give Sine 0, and Cluster1 gets 0.7 on top of the faint tail of its band.
    if (harmonic == 1)
    {
        static constexpr float fundamentals[numTables] = {
            1.0f, 1.0f, 1.0f, 1.0f,
            1.0091578f,  // 1 + 0.5 e^-4: the Peak Ramp bump reaches down to the fundamental
            1.0f, 1.0f,
            0.36812454f, // sin(0.12 pi)
            1.0f,
            0.7000562f, 0.5f
        };
        return fundamentals[t];
    }

    switch (t)
    {
        case 0: return 0.0f;                                  // Sine
        case 1: return 1.0f / h;                              // Saw
        case 2: return 1.0f / std::pow(h, 0.85f);             // Ramp
        case 3: return 1.0f / std::pow(h, 1.7f);              // Soft Ramp
        case 4:                                               // Peak Ramp: saw plus a bump at 7
        {
            const float d = (h - 7.0f) / 3.0f;
            return 1.0f / h + 0.5f * std::exp(-(d * d));
        }
        case 5: return odd ? 1.0f / h : 0.0f;                 // Square
        case 6:                                               // Triangle
            if (! odd)
                return 0.0f;
            // Harmonics 3, 7, 11 come out negative and 5, 9, 13 positive: 3 gives -1/9, 5 gives
            // 1/25.
            return (harmonic % 4 == 1 ? 1.0f : -1.0f) / (h * h);
        case 7: return std::sin(0.12f * juce::MathConstants<float>::pi * h) / h; // Peak
        case 8:                                               // Octava
            if (odd)
                return 1.0f / h;
            return (harmonic % 4 == 2 ? 2.4f : 3.4f) / h;
        case 9:                                               // Cluster1: band around 6
        {
            const float d = (h - 6.0f) / 1.6f;
            return 0.4f * std::exp(-(d * d)) / std::sqrt(h / 6.0f);
        }
        case 10:                                              // Cluster2: bands around 13 and 21
        {
            const float d1 = (h - 13.0f) / 2.2f;
            const float d2 = (h - 21.0f) / 2.5f;
            return 0.3f * std::exp(-(d1 * d1)) + 0.2f * std::exp(-(d2 * d2));
        }
        default: return 0.0f;
    }
}

WaveBank::WaveBank()
{
    // Order 11 means 2^11 = 2048 points, which must equal cycleLength.
    juce::dsp::FFT fft(11);
    std::vector<juce::dsp::Complex<float>> spectrum((size_t) cycleLength), cycle((size_t) cycleLength);

    for (int t = 0; t < numTables; ++t)
    {
        auto& data = tables[(size_t) t];
        data.assign((size_t) (numLevels * levelStride + loadSlack), 0.0f);
        float scale = 1.0f;

        for (int j = 0; j < numLevels; ++j)
        {
            // Bin h = -i a_h: the real part of the inverse transform is sum a_h sin(2 pi h n / N).
            std::fill(spectrum.begin(), spectrum.end(), juce::dsp::Complex<float>());
            // Level 0 gets 1023 harmonics, level 3 gets 127 and level 9 just one. The clearing
            // above matters, as bins beyond the new limit would otherwise keep the previous
            // level's values.
            const int harmonics = 1023 >> j;
            for (int h = 1; h <= harmonics; ++h)
                spectrum[(size_t) h] = { 0.0f, -harmonicAmplitude(t, h) };

            fft.perform(spectrum.data(), cycle.data(), true);

            // The inverse transform divides by its size; undo that so that the scale is
            // 1 / peak of the plain sine series.
            for (auto& c : cycle)
                c *= (float) cycleLength;

            // Level 0 must come first: its peak sets the scale for all ten levels, so a harmonic
            // keeps the same loudness when an oscillator crossfades between levels.
            if (j == 0)
            {
                float peak = 0.0f;
                for (const auto& c : cycle)
                    peak = std::max(peak, std::abs(c.real()));
                scale = peak > 0.0f ? 1.0f / peak : 1.0f;
                scales[(size_t) t] = scale;
            }

            float* out = data.data() + j * levelStride;
            for (int n = 0; n < cycleLength; ++n)
                out[n] = cycle[(size_t) n].real() * scale;
            // Interpolation from sample 2047 reads index 2048, which wraps to the start of the
            // cycle.
            out[cycleLength] = out[0];
        }

        auto& pair = pairs[(size_t) t];
        pair.assign((size_t) (numLevels * pairStride), 0.0f);
        // Needs all ten levels in place, as level j reads level j + 1. Level 9 has no successor
        // and is paired with itself.
        for (int j = 0; j < numLevels; ++j)
        {
            const float* a = level(t, j);
            const float* b = level(t, nextLevel(j));
            float* out = pair.data() + j * pairStride;
            for (int i = 0; i < levelStride; ++i)
            {
                out[2 * i] = a[i];
                out[2 * i + 1] = b[i];
            }
        }
    }
}

const WaveBank& WaveBank::get()
{
    // The first call pays for 110 transforms and the allocations; C++ makes this initialisation
    // thread-safe.
    static const WaveBank bank;
    return bank;
}

} // namespace Vesk
