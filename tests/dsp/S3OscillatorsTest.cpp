#include "dsp/S3Oscillators.h"
#include "dsp/S3Voice.h"
#include "dsp/WaveBank.h"
#include "support/HwyTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
namespace Osc = Vesk::S3Oscillators;
using Vesk::S3State;
using Vesk::S3Voice;
using Vesk::WaveBank;

// Bitwise equality, so that signed zeros count too. Which NaN a sum of two NaNs passes
// on depends on the order the compiler gives the operands, so any NaN matches any NaN.
bool sameBits(const float* a, const float* b, size_t count)
{
    // Compares one float at a time so that the NaN exception applies per element. A plain == would
    // let 0.0 pass for -0.0.
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0 && ! (std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

// The wide kernel interpolates as t[i] (1 - f) + t[i + 1] f and sums the products in a
// tree, the portable one as t[i] + (t[i + 1] - t[i]) f with a running sum: both round each
// of at most a dozen operations on the way to a sum once, so they differ by at most 32
// units of 2^-24 (a margin of about two over that count) of the magnitudes read. The bound
// for sample j: 32 * 2^-24 * the sum over the oscillators of |t[i]| + |t[i + 1]| at the
// portable kernel's indices, the next level's too when crossfading.
std::vector<float> sumBounds(const std::array<float, 8>& start, const float* increment, const float* table,
                             const float* nextTable, float blend, int count)
{
    std::vector<float> bounds;
    auto phase = start;
    for (int j = 0; j < count; ++j)
    {
        float magnitude = 0.0f;
        for (float p : phase)
        {
            const int i = WaveBank::cycleIndex(p * (float) WaveBank::cycleLength);
            magnitude += std::fabs(table[i]) + std::fabs(table[i + 1]);
            if (blend > 0.0f)
                magnitude += std::fabs(nextTable[i]) + std::fabs(nextTable[i + 1]);
        }
        bounds.push_back(32.0f * 0x1p-24f * magnitude);
        Osc::advance(phase.data(), increment, 1);
    }
    return bounds;
}

// Within the bound, or both not finite (a phase of infinity reads infinity times a
// difference, which either order may make a NaN).
bool withinBounds(const float* a, const float* b, const std::vector<float>& bounds)
{
    for (size_t i = 0; i < bounds.size(); ++i)
    {
        const bool finite = std::isfinite(a[i]) && std::isfinite(b[i]);
        if (finite ? ! (std::fabs(a[i] - b[i]) <= bounds[i]) : std::isfinite(a[i]) || std::isfinite(b[i]))
            return false;
    }
    return true;
}

// Restores the wide kernel however a test ends.
struct PortableOnly
{
    // Not nestable: the destructor always switches forcing off instead of putting back the earlier
    // setting, so an inner object would end an outer one's effect early.
    PortableOnly() { Osc::forcePortable(true); }
    ~PortableOnly() { Osc::forcePortable(false); }
};
} // namespace

TEST(S3Oscillators, WideKernelMatchesPortableOnEveryTarget)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float belowOne = 0.99999994f;
    struct Case
    {
        const char* what;
        std::array<float, 8> phase, increment;
    };
    const Case cases[] = {
        { "slow", { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f },
          { 1e-6f, 2e-6f, 3e-6f, 4e-6f, 5e-6f, 6e-6f, 7e-6f, 8e-6f } },
        { "mid", { 0.9f, 0.01f, 0.33f, 0.5f, 0.75f, 0.125f, 0.999f, 0.6f },
          { 0.01f, 0.0102f, 0.0103f, 0.0104f, 0.0096f, 0.0097f, 0.0098f, 0.0099f } },
        { "last sample of the cycle", { belowOne, 0.99951172f, 0.9995f, 0.99975586f, belowOne, 0.0f, 0.5f, 0.25f },
          { 0.25f, 0.3f, 0.45f, 0.49f, 0.01f, 0.02f, 0.03f, 0.04f } },
        { "wrapping onto one", { belowOne, 0.99999988f, 0.5f, 0.5f, 0.75f, 0.25f, 0.0f, 0.99f },
          { 5.9604645e-8f, 5.9604645e-8f, 0.5f, 0.49999997f, 0.25f, 0.75f, belowOne, 0.01f } },
        { "near Nyquist", { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f },
          { 0.49f, 0.499f, 0.4999f, 0.45f, 0.47f, 0.48f, 0.46f, 0.44f } },
        { "one cycle or more a sample", { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f },
          { 1.0f, 1.25f, 3.7f, 0.5f, 0.2f, 17.01f, 0.3f, 0.1f } },
        { "bad phases", { nan, -0.0f, -0.3f, inf, -inf, 1.5f, 2047.9f, 0.0f },
          { 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f } },
        { "bad increments", { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f },
          { nan, 0.01f, inf, 0.01f, -0.01f, 0.0f, -0.0f, 0.5f } },
    };

    // The noise band: two stages mid-way through a sound, fed a fixed signal.
    std::array<Vesk::Svf, 2> noiseStages;
    for (auto& stage : noiseStages)
    {
        stage.setGain(0.3f, 1.0f / 32.9f);
        stage.ic1eq = 0.02f;
        stage.ic2eq = -0.01f;
    }
    float noiseIn[Osc::maxRun];
    for (int j = 0; j < Osc::maxRun; ++j)
        noiseIn[j] = 0.3f * std::sin(1.7f * (float) j);

    const auto& bank = WaveBank::get();
    const auto kernel = Osc::wide;
    for (int64_t target : VeskTest::dispatchTargets())
    for (const auto& c : cases)
        // The last level of the last table: the wide kernel's loads past the guard sample stay inside the bank.
        for (int table : { 1, 9, WaveBank::numTables - 1 })
            for (int level : { 0, 4, 8, WaveBank::numLevels - 1 })
                for (float blend : { 0.0f, 0.3f, 1.0f, -0.0f })
                    for (int count : { 1, 5, 8, 9, 15, 16 })
                        for (bool noisy : { false, true })
                        for (bool interleaved : { true, false }) // the sixteen-lane path reads the pair
                    {
                        VeskTest::ForcedTarget forced(target);
                        SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": " << c.what << " table " << table << " level " << level
                                                        << " blend " << blend << " count " << count
                                                        << " noise " << noisy << " pairs " << interleaved);
                        auto fastPhase = c.phase, slowPhase = c.phase;
                        float fast[Osc::maxRun], slow[Osc::maxRun];
                        Osc::Run run;
                        run.increment = c.increment.data();
                        run.table = bank.level(table, level);
                        run.nextTable = bank.level(table, WaveBank::nextLevel(level));
                        run.pairs = interleaved ? bank.levelPair(table, level) : nullptr;
                        run.blend = blend;
                        run.count = count;
                        std::array<Vesk::Svf, 2> fastNoise = noiseStages, slowNoise = noiseStages;
                        float fastBand[Osc::maxRun], slowBand[Osc::maxRun];
                        run.noiseIn = noiseIn;

                        run.phase = fastPhase.data();
                        run.sums = fast;
                        run.noiseStages = noisy ? fastNoise.data() : nullptr;
                        run.noiseOut = fastBand;
                        kernel(run);
                        run.phase = slowPhase.data();
                        run.sums = slow;
                        run.noiseStages = noisy ? slowNoise.data() : nullptr;
                        run.noiseOut = slowBand;
                        Osc::portable(run);
                        EXPECT_TRUE(withinBounds(fast, slow, sumBounds(c.phase, c.increment.data(), run.table,
                                                                       run.nextTable, blend, count)));
                        // The phases to the bit: the sound's pitch and its phase over time.
                        EXPECT_TRUE(sameBits(fastPhase.data(), slowPhase.data(), 8));
                        if (noisy)
                        {
                            EXPECT_TRUE(sameBits(fastBand, slowBand, (size_t) count));
                            EXPECT_EQ(fastNoise[1].ic1eq, slowNoise[1].ic1eq);
                            EXPECT_EQ(fastNoise[1].ic2eq, slowNoise[1].ic2eq);
                            EXPECT_NE(slowNoise[1].ic1eq, 0.0f);

                            // And advanceNoise() leaves the stages where a run does.
                            auto stepped = noiseStages;
                            Osc::advanceNoise(stepped.data(), noiseIn, count);
                            EXPECT_EQ(stepped[0].ic1eq, slowNoise[0].ic1eq);
                            EXPECT_EQ(stepped[1].ic2eq, slowNoise[1].ic2eq);
                        }

                        // The phases after the run are what advance() gives from the start.
                        auto stepped = c.phase;
                        Osc::advance(stepped.data(), c.increment.data(), count);
                        EXPECT_TRUE(sameBits(stepped.data(), slowPhase.data(), 8));
                    }
}

// Two banks through widePair against the portable kernel, each within the wide kernel's
// bound and its phases to the bit: pairs that take the two-voice loop (both plain, or both
// crossfading, on different tables and levels) and pairs that must not (one crossfading,
// no level pairs, a noise band, phases or increments outside [0, 1), unequal counts).
TEST(S3Oscillators, PairedBanksMatchPortableOnEveryTarget)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using Bank = std::array<float, 8>;
    const Bank spread { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f };
    const Bank nearOne { 0.99999994f, 0.9995f, 0.5f, 0.25f, 0.75f, 0.0f, 0.999f, 0.6f };
    const Bank slow { 1e-6f, 2e-6f, 3e-6f, 4e-6f, 5e-6f, 6e-6f, 7e-6f, 8e-6f };
    const Bank mid { 0.01f, 0.0102f, 0.0103f, 0.0104f, 0.0096f, 0.0097f, 0.0098f, 0.0099f };
    const Bank fast { 0.49f, 0.499f, 0.4999f, 0.45f, 0.47f, 0.48f, 0.46f, 0.44f };
    const Bank overOne { 1.0f, 1.25f, 3.7f, 0.5f, 0.2f, 17.01f, 0.3f, 0.1f };
    const Bank badPhase { nan, -0.0f, -0.3f, 1.5f, 0.5f, 0.6f, 0.7f, 0.0f };
    struct Side
    {
        Bank phase, increment;
        int table, level;
        float blend;
        bool interleaved, noisy;
        int count;
    };
    struct Case
    {
        const char* what;
        Side a, b;
    };
    const Case cases[] = {
        { "both plain", { spread, mid, 1, 0, 0.0f, true, false, 16 }, { nearOne, fast, 9, 4, 0.0f, true, false, 16 } },
        { "both crossfading", { nearOne, mid, 1, 4, 0.3f, true, false, 16 }, { spread, slow, WaveBank::numTables - 1, WaveBank::numLevels - 1, 1.0f, true, false, 16 } },
        { "short runs", { spread, fast, 9, 8, 0.7f, true, false, 3 }, { nearOne, mid, 1, 0, 0.2f, true, false, 3 } },
        { "nine samples", { spread, mid, 9, 0, 0.0f, false, false, 9 }, { spread, mid, 9, 0, 0.0f, false, false, 9 } },
        { "one crossfading", { spread, mid, 1, 4, 0.3f, true, false, 16 }, { nearOne, fast, 9, 4, 0.0f, true, false, 16 } },
        { "no level pairs", { spread, mid, 1, 4, 0.3f, false, false, 16 }, { nearOne, fast, 9, 4, 0.5f, true, false, 16 } },
        { "a noise band", { spread, mid, 1, 0, 0.0f, true, true, 16 }, { nearOne, fast, 9, 4, 0.0f, true, false, 16 } },
        { "one cycle or more a sample", { spread, mid, 1, 0, 0.0f, true, false, 16 }, { spread, overOne, 9, 4, 0.0f, true, false, 16 } },
        { "bad phases", { badPhase, mid, 1, 0, 0.0f, true, false, 16 }, { spread, fast, 9, 4, 0.0f, true, false, 16 } },
        { "unequal counts", { spread, mid, 1, 0, 0.0f, true, false, 16 }, { nearOne, fast, 9, 4, 0.0f, true, false, 11 } },
    };

    float noiseIn[Osc::maxRun];
    for (int j = 0; j < Osc::maxRun; ++j)
        noiseIn[j] = 0.3f * std::sin(1.7f * (float) j);

    const auto& bank = WaveBank::get();
    for (int64_t target : VeskTest::dispatchTargets())
        for (const auto& c : cases)
        {
            VeskTest::ForcedTarget forced(target);
            SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": " << c.what);
            struct Bank2
            {
                Bank phase;
                float sums[Osc::maxRun];
                std::array<Vesk::Svf, 2> noise;
                float band[Osc::maxRun];
                Osc::Run run;
            };
            const auto make = [&](const Side& side, Bank2& b)
            {
                b.phase = side.phase;
                for (auto& stage : b.noise)
                {
                    stage.setGain(0.3f, 1.0f / 32.9f);
                    stage.ic1eq = 0.02f;
                }
                b.run.phase = b.phase.data();
                b.run.increment = side.increment.data();
                b.run.table = bank.level(side.table, side.level);
                b.run.nextTable = bank.level(side.table, WaveBank::nextLevel(side.level));
                b.run.pairs = side.interleaved ? bank.levelPair(side.table, side.level) : nullptr;
                b.run.blend = side.blend;
                b.run.count = side.count;
                b.run.sums = b.sums;
                b.run.noiseStages = side.noisy ? b.noise.data() : nullptr;
                b.run.noiseIn = noiseIn;
                b.run.noiseOut = b.band;
            };
            Bank2 fast[2], slow[2];
            make(c.a, fast[0]);
            make(c.b, fast[1]);
            make(c.a, slow[0]);
            make(c.b, slow[1]);
            Osc::widePair(fast[0].run, fast[1].run);
            Osc::portable(slow[0].run);
            Osc::portable(slow[1].run);
            const Side* sides[2] = { &c.a, &c.b };
            for (int v = 0; v < 2; ++v)
            {
                const Side& side = *sides[v];
                SCOPED_TRACE(v == 0 ? "first bank" : "second bank");
                EXPECT_TRUE(withinBounds(fast[v].sums, slow[v].sums,
                                         sumBounds(side.phase, side.increment.data(), slow[v].run.table,
                                                   slow[v].run.nextTable, side.blend, side.count)));
                EXPECT_TRUE(sameBits(fast[v].phase.data(), slow[v].phase.data(), 8));
                if (side.noisy)
                {
                    EXPECT_TRUE(sameBits(fast[v].band, slow[v].band, (size_t) side.count));
                }
            }
        }
}

TEST(S3Oscillators, VoicesRenderAlikeOnEitherKernelOnEveryTarget)
{
    struct Case
    {
        int note;
        double sampleRate;
        int waveType;
        float noise, detune, octave, bend; // noise amount, detune width and amount
        int block;                          // render call length, runs shorter than 16 at odd sizes
    };
    const Case cases[] = {
        { 69, 48000.0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 64 },
        { 0, 8000.0, 1, 0.0f, 10.0f, -2.0f, -1.0f, 33 },     // lowest note: level 0, no crossfade
        { 127, 8000.0, 1, 3.0f, 10.0f, 2.0f, 1.0f, 7 },      // above Nyquist: one cycle or more a sample
        { 100, 44100.0, 9, 2.0f, 5.0f, 0.0f, 0.0f, 5 },      // high note, crossfading band limits
        { 60, 44100.0, 2, 2.0f, 10.0f, 0.0f, 0.3f, 13 },     // formants and noise
        { 36, 96000.0, 4, 0.0f, 10.0f, 0.0f, 0.0f, 1 },
        { 84, 192000.0, 10, 1.0f, 3.0f, 1.0f, 0.0f, 4096 },
        { 108, 22050.0, 5, 0.0f, 0.0f, 0.0f, 0.5f, 16 },
    };

    for (int64_t target : VeskTest::dispatchTargets())
    for (const auto& c : cases)
    {
        VeskTest::ForcedTarget forced(target);
        SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": note " << c.note << " sr " << c.sampleRate << " wave " << c.waveType
                                        << " block " << c.block);
        const int length = (int) (0.25 * c.sampleRate);
        std::vector<float> vibrato((size_t) length), noise((size_t) length);
        std::array<std::vector<float>, 6> lfo;
        uint32_t seed = 12345u;
        for (size_t i = 0; i < (size_t) length; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            noise[i] = 0.3f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
            vibrato[i] = 0.01f * std::sin(0.001f * (float) i);
        }
        for (size_t k = 0; k < 6; ++k)
        {
            lfo[k].resize((size_t) length);
            for (size_t i = 0; i < (size_t) length; ++i)
                lfo[k][i] = 5.0f * std::sin(0.0003f * (float) ((k + 1) * i));
        }

        S3State state;
        state.sampleRate = c.sampleRate;
        state.waveType = c.waveType;
        state.noiseAmount = c.noise;
        state.noiseTone = 2.0f;
        state.detuneWidth = c.detune;
        state.detuneAmount = c.detune * 0.8f;
        state.octave = c.octave;
        state.pitchBend = c.bend;
        state.sustain = 6.0f;
        state.decay = 2.0f;
        state.release = 1.0f;
        state.vibrato = vibrato.data();
        state.noise = noise.data();
        for (size_t k = 0; k < 6; ++k)
            state.detuneLfo[k] = lfo[k].data();

        // Held, then released part way so that the voice ends inside a run.
        auto render = [&](std::vector<float>& out, S3Voice& v)
        {
            out.assign((size_t) length, 0.0f);
            v.seed = 0x5EED1234ABCDULL;
            v.start(c.note, 0.9f, state, -100.0f, false);
            for (int start = 0; start < length && v.active; start += c.block)
            {
                if (start >= length / 2 && v.gate)
                    v.release();
                v.render(out.data(), start, std::min(c.block, length - start), state);
            }
        };

        std::vector<float> fast, slow;
        S3Voice a, b;
        render(fast, a);
        {
            PortableOnly portable;
            ASSERT_EQ(Osc::kernel(), Osc::portable);
            render(slow, b);
        }
        ASSERT_NE(Osc::kernel(), Osc::portable);
        // The voice's path is linear in the oscillator sums, which differ by at most 2^-19 of
        // the magnitudes read (see sumBounds): eight readings of at most the level's peak,
        // 2^-16 of it, and the output's peak holds at least that peak through the same path.
        float peak = 0.0f, worst = 0.0f;
        for (size_t i = 0; i < fast.size(); ++i)
        {
            peak = std::max(peak, std::fabs(slow[i]));
            worst = std::max(worst, std::fabs(fast[i] - slow[i]));
        }
        EXPECT_LE(worst, 0x1p-16f * peak);
        EXPECT_TRUE(sameBits(a.phase.data(), b.phase.data(), 8));
        EXPECT_EQ(a.active, b.active);
        EXPECT_FALSE(a.active); // the release ended inside the render
        EXPECT_GT(*std::max_element(fast.begin(), fast.end()), 0.01f);
    }
}
