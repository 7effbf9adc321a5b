#pragma once

#include <array>
#include <cmath>

namespace Vesk
{
// Four first-order allpass sections in series under a sine LFO, mixed back onto the dry
// signal: s + amount * allpass4(s). The break frequencies are refreshed every 16 samples.
struct Phaser
{
    double sampleRate = 44100.0;
    float lfoPhase = 0.0f;
    std::array<float, 4> allpassState {};
    std::array<float, 4> allpassCoef {};
    bool skipSilence = true; // false runs the all-passes on known silence too
    bool wide = true;        // a run's coefficient sets through the Highway build (same results)

    void prepare(double sr) noexcept;
    void reset() noexcept; // LFO phase, states and coefficients to 0

    // Runs in place over s[0..n-1]. A block of +0 into all-passes at +0 comes out as it went
    // in, and the states stay +0: then only the LFO moves on (the coefficients are worked
    // out again at the start of every block that runs). Bank units: rate -10..-2 (440 * 2^(rate - 5) Hz,
    // 0.013..3.4 Hz), modAmount 0..10, width 0.1..4 (octaves between stages), amount 0..10.
    void process(float* s, int n, float rate, float modAmount, float width, float amount) noexcept;

    // The same without the skip of silence, each sample first taken through input(x) (a
    // stage before the phaser run in the same loop, so that its serial steps overlap the
    // all-passes'). process(s, ...) on the input's output gives the same bits.
    template <class Input>
    void processFrom(float* s, int n, float rate, float modAmount, float width, float amount, Input&& input) noexcept;

private:
    // The stages' break frequencies over the first one's, 2^(k width), for a block.
    static std::array<float, 4> spreadOf(float width) noexcept;

    // The LFO's phase step per sample for a rate, 440 * 2^(rate - 5) / sr, and spreadOf:
    // worked out again only when the rate, the width or the sample rate moves (the same
    // bits every block, without three or four exp2 a block).
    float incrementFor(float rate) noexcept
    {
        if (! (rate == cachedRate && sampleRate == cachedSampleRate))
        {
            cachedIncrement = 440.0f * std::exp2(rate - 5.0f) / (float) sampleRate;
            cachedRate = rate;
            cachedSampleRate = sampleRate;
        }
        return cachedIncrement;
    }
    const std::array<float, 4>& spreadFor(float width) noexcept
    {
        if (! (width == cachedWidth))
        {
            cachedSpread = spreadOf(width);
            cachedWidth = width;
        }
        return cachedSpread;
    }
    float cachedRate = NAN, cachedIncrement = 0.0f, cachedWidth = NAN;
    double cachedSampleRate = 0.0;
    std::array<float, 4> cachedSpread {};

    // The break frequencies' all-pass coefficients at an LFO phase.
    void updateCoefficients(std::array<float, 4>& coef, float phase, float depth,
                            const std::array<float, 4>& spread) const noexcept;

    // The coefficient sets of a run of m <= 64 samples from the LFO at `phase`: one set
    // every 16 samples, at the phase the serial steps reach there (coefs[j] at sample
    // 16 j). Returns the phase after the run's m steps.
    float runCoefficients(float (*coefs)[4], float phase, float increment, int m, float depth,
                          const std::array<float, 4>& spread) const noexcept;
};

template <class Input>
void Phaser::processFrom(float* s, int n, float rate, float modAmount, float width, float amount, Input&& input) noexcept
{
    constexpr int controlInterval = 16, run = 64;
    const float increment = incrementFor(rate);
    const float mix = 0.1f * amount;
    const std::array<float, 4> spread = spreadFor(width);

    // The LFO's steps and the run's coefficient sets are worked out before the run's
    // samples, so the loop below holds only the all-passes' chains. The state runs in
    // locals: the stores into s cannot touch it.
    float phase = lfoPhase;
    std::array<float, 4> state = allpassState;
    alignas(32) float coefs[run / controlInterval][4];
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
        phase = runCoefficients(coefs, phase, increment, m, modAmount, spread);
        float* const x0 = s + start;
        for (int from = 0, j = 0; from < m; from += controlInterval, ++j)
        {
            const float c0 = coefs[j][0], c1 = coefs[j][1], c2 = coefs[j][2], c3 = coefs[j][3];
            const int to = m - from < controlInterval ? m : from + controlInterval;
            for (int i = from; i < to; ++i)
            {
                const float x = input(x0[i]);
                float y = x;
                for (size_t k = 0; k < 4; ++k)
                {
                    const float in = y;
                    const float c = k == 0 ? c0 : (k == 1 ? c1 : (k == 2 ? c2 : c3));
                    y = c * in + state[k];
                    state[k] = in - c * y;
                }
                x0[i] = x + mix * y;
            }
        }
        if (start + run >= n)
        {
            const int j = (m - 1) / controlInterval;
            allpassCoef = { coefs[j][0], coefs[j][1], coefs[j][2], coefs[j][3] };
        }
    }
    lfoPhase = phase;
    allpassState = state;
}
} // namespace Vesk
