#pragma once

#include <cmath>

namespace Vesk
{
// Trapezoidal-integration state-variable filter (Simper's form). k is the damping
// (1/Q); k * band is the band-pass normalised to unity gain at the centre frequency.
// The caller keeps fc below the Nyquist frequency (tan(pi fc / sr) is unbounded there).
struct Svf
{
    float g = 0.0f, k = 1.0f;
    float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float ic1eq = 0.0f, ic2eq = 0.0f; // integrator states
    float low = 0.0f, band = 0.0f, high = 0.0f; // outputs of the last step

    void reset() noexcept { *this = Svf(); }

    // Integrators and outputs to 0, coefficients kept.
    void clearState() noexcept
    {
        ic1eq = ic2eq = 0.0f;
        low = band = high = 0.0f;
    }

    // Coefficients from a prewarped gain g = tan(pi fc / sr) and a damping k.
    void setGain(float newG, float newK) noexcept
    {
        g = newG;
        k = newK;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // Coefficients from a cutoff or centre frequency fc in Hz.
    void setCutoff(float fc, float newK, double sampleRate) noexcept
    {
        setGain(std::tan((float) (3.14159265358979323846 * (double) fc / sampleRate)), newK);
    }

    // One sample; updates low, band and high. These steps are always inlined: the compiler
    // would otherwise
    // keep them out of line in the SIMD kernels built for other instruction sets, a call with
    // every vector register spilled per sample.
    __attribute__((always_inline)) void process(float x) noexcept
    {
        const float t3 = x - ic2eq;
        const float t1 = a1 * ic1eq + a2 * t3;
        const float t2 = ic2eq + a2 * ic1eq + a3 * t3;
        ic1eq = 2.0f * t1 - ic1eq;
        ic2eq = 2.0f * t2 - ic2eq;
        low = t2;
        band = t1;
        high = x - k * t1 - t2;
    }

    float bandPass() const noexcept { return k * band; }

    __attribute__((always_inline)) float processBandPass(float x) noexcept
    {
        process(x);
        return k * band;
    }

    __attribute__((always_inline)) float processLowPass(float x) noexcept
    {
        process(x);
        return low;
    }
};
} // namespace Vesk
