#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Vesk
{
// Eleven single-cycle wavetables (the S3 wave shapes), each at ten band limits: level j
// holds harmonics 1 .. 1023 >> j, so level 9 is a pure sine. Each level is 2048 samples
// plus one guard sample equal to sample 0. Built once by inverse FFT, then read-only and
// shared by every voice and the editor's wave display.
class WaveBank
{
public:
    static constexpr int numTables = 11;
    static constexpr int numLevels = 10;
    static constexpr int cycleLength = 2048;
    static constexpr int levelStride = cycleLength + 1; // with the guard sample
    // Floats after a table's last level, so that a 16-byte load at any index of any level
    // (four samples from i, of which the oscillator kernel uses i and i + 1) stays inside it.
    static constexpr int loadSlack = 2;

    // The one bank of the process, built on the first call.
    static const WaveBank& get();

    WaveBank();

    // First sample of level j (0..9) of table t (0..10); levelStride samples follow.
    const float* level(int t, int j) const noexcept { return tables[(size_t) t].data() + j * levelStride; }
    float sample(int t, int j, int n) const noexcept { return level(t, j)[n]; }

    // Level j of table t and the level it crossfades into (nextLevel(j)), interleaved
    // sample by sample for the wide oscillator kernel: [2 i] is level j's sample i,
    // [2 i + 1] the next level's, guard sample included, so that one 16-byte load at 2 i
    // gives an oscillator both levels' samples i and i + 1.
    static constexpr int pairStride = 2 * levelStride;
    const float* levelPair(int t, int j) const noexcept { return pairs[(size_t) t].data() + j * pairStride; }
    static constexpr int nextLevel(int j) noexcept { return (j < 8 ? j : 8) + 1; }

    // Level choice for an oscillator at f Hz: level, next level and the crossfade to it.
    struct BandLimit
    {
        int level = 0;
        int next = 1;
        float blend = 0.0f;
    };
    // Inline: it runs at every control update of every voice, and the call returned the
    // record through memory, a store-forwarding stall each time.
    static BandLimit selectLevel(float frequency, float sampleRate) noexcept
    {
        // m: harmonics that fit below Nyquist with a 5 % margin.
        const float m = 0.5f * sampleRate / std::max(1.0f, 1.05f * frequency);
        BandLimit result;

        // Level k (1..8) is the first whose 1024 >> k harmonics fit below m, 9 when none does
        // (and for a NaN m): the limits fall, so that is one plus the count of those that do
        // not fit. Counted without branches, as voices at different pitches would mispredict them.
        int level = 0;
        if (! (m >= 1024.0f))
        {
            level = 1;
            for (int k = 1; k <= 8; ++k)
                level += ! ((float) (1024 >> k) <= m) ? 1 : 0;
        }

        result.level = level;
        result.next = nextLevel(level);
        if (level <= 8)
        {
            // o = log2(1024 / m) lies in (level - 1, level]; its lower half gives no
            // crossfade (the blend below clamps to +0). Well inside that half, x^2 below
            // 2^(2 level - 1) less 1e-5 of it (a margin of 7e-6 in o, beyond any rounding of
            // log2 and of the sums below, 1e-6), the blend is +0 without the logarithm.
            static constexpr double halfway[9] = { 0.5, 2.0, 8.0, 32.0, 128.0, 512.0, 2048.0, 8192.0, 32768.0 };
            const float x = 1024.0f / m;
            if ((double) x * (double) x < halfway[level] * (1.0 - 1e-5))
                return result;
            const float o = std::log2(x);
            const float b = 2.0f * (o - (float) (level - 1)) - 1.0f;
            result.blend = b < 0.0f ? 0.0f : (b > 1.0f ? 1.0f : b);
        }
        return result;
    }

    // Linear interpolation at index + fraction in table, crossfaded into nextTable by blend.
    static float readAt(const float* table, const float* nextTable, float blend, int index, float fraction) noexcept
    {
        const float v = table[index] + (table[index + 1] - table[index]) * fraction;
        if (blend > 0.0f)
        {
            const float w = nextTable[index] + (nextTable[index + 1] - nextTable[index]) * fraction;
            return v + (w - v) * blend;
        }
        return v;
    }

    // Interpolated read at a phase in [0, 1). The index is held inside the cycle whatever
    // the phase, so a bad phase never reads outside the level.
    static float readSample(const float* table, const float* nextTable, float blend, float phase) noexcept
    {
        const float x = phase * (float) cycleLength;
        const int i = cycleIndex(x);
        return readAt(table, nextTable, blend, i, x - (float) i);
    }

    // Whole part of a position x in samples, held to 0 .. cycleLength - 1 (0 for NaN).
    // Clamped as a float first (max, then min), so a loop of these vectorises.
    static int cycleIndex(float x) noexcept
    {
        const float low = x > 0.0f ? x : 0.0f;
        return (int) (low < (float) (cycleLength - 1) ? low : (float) (cycleLength - 1));
    }

    // Amplitude of harmonic h (1..1023) of table t, before normalisation.
    static float harmonicAmplitude(int t, int h) noexcept;

    std::array<std::vector<float>, numTables> tables; // numLevels * levelStride + loadSlack floats each
    std::array<float, numTables> scales {};           // 1 / peak of level 0
    std::array<std::vector<float>, numTables> pairs;  // numLevels * pairStride floats each
};
} // namespace Vesk
