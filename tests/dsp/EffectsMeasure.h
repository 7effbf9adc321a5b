#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Measurement helpers for the effect tests: sine generation and the level of one
// frequency component of a signal.
namespace effects_test
{
constexpr double pi = 3.14159265358979323846;

inline std::vector<float> sine(double hz, double sr, int n, float amplitude = 1.0f)
{
    std::vector<float> s((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = amplitude * (float) std::sin(2.0 * pi * hz * i / sr);
    return s;
}

// Amplitude of the hz component of y[first..first+count), by projection onto sin and cos.
inline double amplitudeAt(const std::vector<float>& y, double hz, double sr, int first, int count)
{
    double a = 0.0, b = 0.0;
    for (int i = first; i < first + count; ++i)
    {
        const double w = 2.0 * pi * hz * i / sr;
        a += y[(size_t) i] * std::sin(w);
        b += y[(size_t) i] * std::cos(w);
    }
    return 2.0 * std::sqrt(a * a + b * b) / count;
}

inline double dB(double ratio) { return 20.0 * std::log10(ratio); }

inline double rms(const std::vector<float>& y, int first, int count)
{
    double sum = 0.0;
    for (int i = first; i < first + count; ++i)
        sum += (double) y[(size_t) i] * y[(size_t) i];
    return std::sqrt(sum / count);
}

// Deterministic white noise in [-1, 1).
inline std::vector<float> noise(int n, uint32_t seed = 12345u)
{
    std::vector<float> s((size_t) n);
    for (auto& x : s)
    {
        seed = seed * 1664525u + 1013904223u;
        x = (float) ((seed >> 8) * (1.0 / 8388608.0)) - 1.0f;
    }
    return s;
}
} // namespace effects_test
