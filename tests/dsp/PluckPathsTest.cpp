/*
 * Checks the fast arithmetic of the plucked string against slower or more exact versions, then
 * checks the render loops of whole voices against the plain per-sample loop. The arithmetic tests
 * sweep ranges of floats and allow either no difference or a stated error. The voice tests run a
 * fixed script of notes, steals and releases twice, once through the reference loop and once
 * through the loop under test, starting from newly prepared voices and the same seeded inputs.
 * They compare the samples first and the state left in the voices afterwards, so both runs must
 * see the same blocks and events.
 */
#include "dsp/PluckLanes.h"
#include "dsp/PluckSoftClip.h"
#include "dsp/PluckTuning.h"
#include "dsp/PluckVoice.h"
#include "support/FloatBits.h"
#include "support/HwyTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Vesk::PluckState;
using Vesk::PluckVoice;
using Path = PluckVoice::Path;

// Same bits, or both NaN.
bool sameFloat(float a, float b)
{
    // Comparing bits tells 0 from -0, which == would not. The second half is needed because two
    // NaNs may carry different payloads.
    return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

TEST(PluckSoftClip, WideEqualsOneAtATimeForEveryKindOfFloatOnEveryTarget)
{
    // A sweep through all bit patterns, plus the values where stringTanh changes its method.
    std::vector<float> in;
    // The counter is 64 bits wide because the limit, 2^32, does not fit in 32: a 32-bit counter
    // would wrap and the loop would never end. The odd stride keeps the low mantissa bits changing
    // and gives about 1.05 million inputs.
    for (uint64_t b = 0; b < (uint64_t(1) << 32); b += 4093)
        in.push_back(floatOf((uint32_t) b));
    // Each edge is tried with its neighbour on either side, since a wrong comparison at a method
    // change shows only there. For infinity both neighbours are the largest finite float, and a
    // NaN stays a NaN.
    for (float edge : { Vesk::pluckTanh::tiny, Vesk::pluckTanh::clamp, 0.0f, 1.0f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min() })
        for (float x : { edge, std::nextafter(edge, 0.0f), std::nextafter(edge, 100.0f) })
        {
            in.push_back(x);
            in.push_back(-x);
        }
    // The bit-pattern sweep spends most of its inputs on extremely large or small values, so this
    // adds about 65,000 evenly spaced ones at ordinary size.
    for (float x = -12.0f; x < 12.0f; x += 0.00037f)
        in.push_back(x);
    while (in.size() % 16 != 0)
        in.push_back(0.5f);

    std::vector<float> one(in.size());
    // The reference is computed once, before a target is forced, and serves for each target below.
    Vesk::softClipTimesTen(in.data(), one.data(), (int) in.size());
    for (int64_t target : VeskTest::dispatchTargets())
    {
        // The object has to live until the end of the iteration, so that the wide call below runs
        // while the target is forced.
        VeskTest::ForcedTarget forced(target);
        std::vector<float> wide(in.size());
        Vesk::softClipTimesTenWide(in.data(), wide.data(), (int) in.size());
        for (size_t k = 0; k < in.size(); ++k)
            ASSERT_TRUE(sameFloat(one[k], wide[k])) << VeskTest::targetName(target) << ", x = " << in[k] << " (bits "
                                                    << bitsOf(in[k]) << "): " << one[k] << " vs " << wide[k];
    }
}

// The soft clip's tanh against tanh in double, a stride through the floats of each range:
// the bound measured over every float in units of the float result's last place, and never above 1.
TEST(PluckSoftClip, TanhStaysWithinItsStatedErrorOfTheExactOne)
{
    // A range is half open, from <= x < to, and the stride counts bit patterns, not values. For
    // positive floats consecutive patterns are consecutive floats, so a stride of 31 tests one
    // float in 31 whatever their magnitude.
    struct Range
    {
        float from, to;
        uint32_t stride;
        double maxUlps;
    };
    const Range ranges[] = {
        { 0.0f, 0.0004f, 101, 0.75 },     // x itself
        { 0.0004f, 1.5f, 31, 4.4 },       // where the string's arguments lie
        { 1.5f, 7.9053f, 7, 6.9 },        // near saturation
        { 7.9053f, 1.0e30f, 9973, 4.6 }, // held at the clamp
    };
    for (const Range& r : ranges)
    {
        double worst = 0.0;
        float worstAt = 0.0f;
        for (uint32_t b = bitsOf(r.from); b < bitsOf(r.to); b += r.stride)
        {
            const float x = floatOf(b);
            const double exact = std::tanh((double) x);
            const float rounded = (float) exact;
            // The unit is the gap from the rounded result down towards zero, so it comes out
            // negative and is made positive where it is used. Just below 1 the gap is 2^-24, about
            // 6e-8, so 4.6 units there is an error of about 2.7e-7.
            const double ulp = (double) std::nextafter(rounded, 0.0f) - (double) rounded;
            for (float sx : { x, -x })
            {
                const float t = Vesk::stringTanh(sx);
                ASSERT_LE(std::fabs(t), 1.0f) << "x = " << sx;
                // At x = 0 the unit is zero: a correct result of 0 gives 0 / 0, a NaN that the
                // comparison below ignores, while a nonzero result gives infinity and fails the
                // bound.
                const double ulps = std::fabs((double) t - (sx < 0.0f ? -exact : exact)) / std::fabs(ulp);
                if (ulps > worst)
                {
                    worst = ulps;
                    worstAt = sx;
                }
            }
        }
        EXPECT_LE(worst, r.maxUlps) << "from " << r.from << " to " << r.to << ", worst at " << worstAt;
    }
    EXPECT_TRUE(std::isnan(Vesk::stringTanh(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(Vesk::stringTanh(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(Vesk::stringTanh(-std::numeric_limits<float>::infinity()), -1.0f);
}

// The band-pass tuning's own 2^x and tangent against the double library's, rounded to
// float: at most one unit in the last place off (a near-tie), over a stride through every
// float of the ranges they see.
TEST(PluckTuning, PowerAndTangentStayWithinAUnitInTheLastPlace)
{
    struct Range
    {
        const char* name;
        float from, to;
        std::function<float(float)> fast;
        std::function<double(double)> exact;
    };
    const Range ranges[] = {
        { "2^x", -40.0f, 40.0f, Vesk::pluckTuning::exp2Of, [](double x) { return std::exp2(x); } },
        { "tan", 1.0e-6f, 0.45f * Vesk::pluckTuning::pi, Vesk::pluckTuning::tanOfSmallAngle, [](double x) { return std::tan(x); } },
    };
    for (const Range& r : ranges)
    {
        int off = 0;
        // The step is 3.7e-6 of |x|, but at least 1e-6, which takes over below |x| of about 0.27
        // so that the sweep can cross zero. The nextafter term guarantees that x moves on even if
        // adding the step were to round back to x.
        for (float x = r.from; x < r.to; x = std::max(std::nextafter(x, r.to), x + std::max(std::fabs(x) * 3.7e-6f, 1.0e-6f)))
        {
            const float rounded = (float) r.exact((double) x);
            const float got = r.fast(x);
            if (got != rounded)
            {
                ++off;
                // Both functions are positive over their ranges, so these two neighbours are the
                // floats just below and just above the rounded exact value.
                ASSERT_TRUE(got == std::nextafter(rounded, 0.0f) || got == std::nextafter(rounded, 1.0e30f))
                    << r.name << "(" << x << ") = " << got << ", not " << rounded;
            }
        }
        EXPECT_LT(off, 50) << r.name << ": near-ties are rare";
    }
    EXPECT_TRUE(std::isnan(Vesk::pluckTuning::exp2Of(std::numeric_limits<float>::quiet_NaN())));
    // 2^200 is beyond the largest float, just under 2^128, and 2^-200 is below the smallest
    // denormal, 2^-149. A whole exponent such as -3 must come out exact.
    EXPECT_EQ(Vesk::pluckTuning::exp2Of(200.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Vesk::pluckTuning::exp2Of(-200.0f), 0.0f);
    EXPECT_EQ(Vesk::pluckTuning::exp2Of(-3.0f), 0.125f);
}

// Buffers for a render, seeded noise for the exciter, a slow vibrato and a 700 Hz
// harmonics sine.
struct Buffers
{
    std::vector<float> vibrato, exciter, harmonics;

    // The contents depend only on the arguments, so two renders of one case read identical inputs.
    // A PluckState holds plain pointers into these vectors, so the Buffers object must outlive the
    // rendering.
    Buffers(double sampleRate, int n, float vibratoDepth)
    {
        vibrato.resize((size_t) n);
        exciter.resize((size_t) n);
        harmonics.resize((size_t) n);
        uint32_t seed = 777;
        for (int i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits are used because the low bits of such a generator repeat after short
            // periods. They convert to float exactly; dividing by 2^23 gives 0 up to just under 2,
            // so the noise lies in [-3, 3).
            exciter[(size_t) i] = 3.0f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
            vibrato[(size_t) i] = vibratoDepth * (float) std::sin(6.283185307179586 * 5.0 * i / sampleRate);
            harmonics[(size_t) i] = 5.0f * (float) std::sin(6.283185307179586 * 700.0 * i / sampleRate);
        }
    }
};

struct Case
{
    const char* name;
    double sampleRate;
    int note;
    float velocity;
    float vibratoDepth;
    bool buffers;                       // false: the state's buffers are not hung in
    // Applied on top of baseState, so a case lists only what it changes. It runs before the
    // buffers are hung in and before the first note begins.
    std::function<void(PluckState&)> set;
    bool settles = false; // every envelope idle or sustaining by the note-off
};

PluckState baseState(double sampleRate)
{
    PluckState s;
    s.sampleRate = sampleRate;
    s.harshTone = 5.0f;
    s.velocityToVolume = 10.0f;
    s.decay = 6.0f;
    s.sustain = 4.0f;
    s.release = 2.0f;
    s.postFilterCutoff = 6.0f;
    s.postFilterResonance = 3.0f;
    return s;
}

// Everything a later render or note reads, compared bit for bit.
void expectSameVoice(const PluckVoice& a, const PluckVoice& b, const char* name)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.note, b.note);
    EXPECT_EQ(a.writeIndex, b.writeIndex);
    EXPECT_EQ(a.controlCounter, b.controlCounter);
    EXPECT_EQ(a.envDelayLeft, b.envDelayLeft);
    EXPECT_EQ(a.envDelayPending, b.envDelayPending);
    EXPECT_EQ(a.fadeLeft, b.fadeLeft);
    // EXPECT_EQ on these floats would accept 0 for -0 and reject a NaN that both voices hold,
    // hence sameFloat.
    for (auto [x, y] : { std::pair { a.oscPhase, b.oscPhase }, { a.lastTap, b.lastTap }, { a.pitch, b.pitch },
                         { a.delayLength, b.delayLength }, { a.preFilter.ic1eq, b.preFilter.ic1eq },
                         { a.preFilter.ic2eq, b.preFilter.ic2eq }, { a.preFilter.band, b.preFilter.band },
                         { a.preFilter.high, b.preFilter.high }, { a.postFilter.ic1eq, b.postFilter.ic1eq },
                         { a.postFilter.ic2eq, b.postFilter.ic2eq }, { a.postFilter.low, b.postFilter.low },
                         { a.postFilter.high, b.postFilter.high } })
        EXPECT_TRUE(sameFloat(x, y)) << x << " vs " << y;
    const Vesk::Envelope* ea[] { &a.exciterEnv, &a.ampEnv, &a.harmonicsEnv, &a.transientEnv };
    const Vesk::Envelope* eb[] { &b.exciterEnv, &b.ampEnv, &b.harmonicsEnv, &b.transientEnv };
    for (int e = 0; e < 4; ++e)
    {
        EXPECT_EQ(ea[e]->stage, eb[e]->stage) << "envelope " << e;
        EXPECT_TRUE(sameFloat(ea[e]->level, eb[e]->level)) << "envelope " << e;
    }
    EXPECT_TRUE(a.delayLine == b.delayLine);
}

// A note's life through uneven sub-blocks: held with pitch-wheel moves, stolen by a
// second note through the fade, released so that it ends by itself, then a third note
// on the same voice (which keeps the oscillator phase of the last).
std::vector<float> play(PluckVoice& v, Path path, const Case& c, bool* settled = nullptr)
{
    const int length = (int) (c.sampleRate * 1.6);
    Buffers buffers(c.sampleRate, length, c.vibratoDepth);
    PluckState s = baseState(c.sampleRate);
    c.set(s);
    if (c.buffers)
    {
        s.vibrato = buffers.vibrato.data();
        s.exciter = buffers.exciter.data();
        s.harmonicsLfo = buffers.harmonics.data();
    }

    std::vector<float> out((size_t) length, 0.0f);
    v.prepare(c.sampleRate);
    v.begin(c.note, c.velocity, s, s.portamento > 0.0f ? 4.0f : -100.0f);

    // The sizes add up to 1053, which is odd, so each round of the list starts at a different
    // offset within any power-of-two period and block edges fall at changing places in it.
    static constexpr int blocks[] { 1, 7, 16, 33, 64, 5, 128, 15, 17, 3, 512, 2, 250 };
    // These are earliest times: an event takes place at the first block that starts at or after
    // them. At 48 kHz the steal is due at sample 2400, but blocks start at 2395 and 2907, so it
    // happens at 2907. The block sequence is the same for each path, and so are the events.
    const int stealAt = (int) (0.05 * c.sampleRate), releaseAt = (int) (0.7 * c.sampleRate);
    bool stolen = false, released = false;
    int start = 0;
    for (int b = 0; start < length; ++b)
    {
        const int n = std::min(blocks[b % (int) std::size(blocks)], length - start);
        // The wheel moves only between blocks: blocks 0 to 19 play at 0, 20 to 39 at 0.1, and so
        // on.
        s.pitchBend = (b / 20) % 2 == 0 ? 0.0f : 0.1f;
        if (! stolen && start >= stealAt)
        {
            // The test fills in the pending note itself and starts the fade by setting its two
            // counters. The fade is 192 samples at 48 kHz and 32 at 8 kHz, so it can span several
            // of the blocks above.
            stolen = true;
            v.pendingNote = c.note + 7;
            v.pendingVelocity = 0.6f;
            v.pendingGlideFrom = -100.0f;
            v.pendingRelease = false;
            v.fadeLeft = v.fadeLength = std::max(1, (int) (0.004 * c.sampleRate));
        }
        if (! released && start >= releaseAt)
        {
            released = true;
            // The stages have to be read before release() changes them. The amplitude envelope
            // must be at its sustain, while the other three may also be idle.
            if (settled != nullptr)
            {
                auto still = [](const Vesk::Envelope& e) { return e.stage == 0 || e.stage == 3; };
                *settled = v.ampEnv.stage == 3 && still(v.exciterEnv) && still(v.harmonicsEnv)
                           && still(v.transientEnv);
            }
            v.release();
        }
        // Looked at only on each 40th block, and only a voice that has ended by itself is begun
        // again. Until then its stretch of the output keeps the zeros it was created with.
        if (released && b % 40 == 0 && ! v.active)
            v.begin(c.note - 5, 0.8f, s, -100.0f);
        if (v.active)
            v.renderWith(path, out.data(), start, n, s);
        start += n;
    }
    return out;
}

// The settings the paths are compared over.
std::vector<Case> pathCases()
{
    return {
        { "plain", 48000.0, 52, 0.7f, 0.0f, true, [](PluckState&) {} },
        { "pre-filter resonant, following the envelope", 44100.0, 45, 1.0f, 0.0f, true,
          [](PluckState& s) {
              s.preFilterActive = true;
              s.preFilterCutoff = 6.5f;
              s.preFilterResonance = 9.0f;
              s.preFilterEnvAmount = 10.0f;
          } },
        { "harmonics, key-tracked, long", 48000.0, 60, 0.9f, 0.0f, true,
          [](PluckState& s) {
              s.harmonicsAmount = 6.0f;
              s.harmonicsKeyFollow = 3.0f;
              s.harmonicsKeyTrackShape = 1;
              s.harmonicsKeyTrackInverted = true;
              s.harmonicsLength = 4.0f;
          } },
        { "transients bend the string", 22050.0, 64, 0.8f, 0.0f, true,
          [](PluckState& s) {
              s.transientsAmount = 0.06f;
              s.transientsAttack = 2.0f;
              s.transientsDecay = 4.0f;
          } },
        { "envelope delay and a swelling exciter", 48000.0, 50, 0.5f, 0.0f, true,
          [](PluckState& s) {
              s.envelopeDelaySamples = 1234;
              s.noteSwell = 4.0f;
              s.vibratoDelay = 3.0f;
          } },
        { "glide and vibrato", 96000.0, 57, 0.6f, 0.02f, true,
          [](PluckState& s) {
              s.portamento = 5.0f;
              s.waveType = 1;
          } },
        { "top note: the string shorter than a control period", 22050.0, 127, 1.0f, 0.0f, true,
          [](PluckState& s) { s.waveType = 3; } },
        { "near 17 samples of string, in and out with the vibrato", 48000.0, 111, 0.9f, 0.08f, true,
          [](PluckState& s) { s.waveType = 2; } },
        { "bottom note at a low rate: the longest string", 8000.0, 0, 0.9f, 0.0f, true,
          [](PluckState& s) { s.basePitch = -2.0f; } },
        { "hard drive into the clip", 44100.0, 40, 1.0f, 0.0f, true,
          [](PluckState& s) {
              s.harshTone = 15.0f;
              s.velocityToTone = 10.0f;
              s.preFilterActive = true;
          } },
        { "short note that ends inside a control period", 48000.0, 70, 0.4f, 0.0f, true,
          [](PluckState& s) {
              s.decay = 1.0f;
              s.sustain = 0.0f;
              s.waveType = 2;
          } },
        { "quick decay: every envelope settles, the amplitude at its sustain", 48000.0, 55, 0.8f, 0.0f, true,
          [](PluckState& s) {
              // The short decay lets the envelopes settle well before the note-off at 0.7 s. The
              // trailing true makes the test demand it, so the case cannot quietly stop covering
              // settled envelopes.
              s.decay = 0.0f;
              s.harmonicsAmount = 3.0f;
              s.transientsAmount = 0.03f;
          },
          true },
        { "buffers not hung in", 44100.0, 62, 0.7f, 0.0f, false,
          [](PluckState& s) { s.harmonicsAmount = 4.0f; } },
    };
}

// The per-sample loop gives the expected samples and end state once per case. Each other path then
// plays the same script on a fresh voice, because state kept from an earlier run, such as the
// oscillator phase, would change the result.
TEST(PluckVoicePaths, StagedLoopsMatchThePerSampleLoopBitForBit)
{
    const auto cases = pathCases();

    // The staged loop, then its wide build on every dispatch target (0: the processor's own pick).
    std::vector<std::pair<Path, int64_t>> paths { { Path::staged, 0 }, { Path::wide, 0 } };
    for (int64_t target : VeskTest::dispatchTargets())
        paths.emplace_back(Path::wide, target);

    for (const auto& c : cases)
    {
        PluckVoice reference;
        bool settled = false;
        const auto expected = play(reference, Path::perSample, c, &settled);
        if (c.settles)
        {
            EXPECT_TRUE(settled) << c.name;
        }
        // Two silent renders would agree whatever the loops did, so the reference has to be
        // audible for the comparison to mean anything.
        float peak = 0.0f;
        for (float x : expected)
            peak = std::max(peak, std::abs(x));
        EXPECT_GT(peak, 1e-3f) << c.name; // the case plays something

        for (const auto& [path, target] : paths)
        {
            VeskTest::ForcedTarget forced(target);
            PluckVoice v;
            const auto got = play(v, path, c);
            // The vector's size stands for no difference. The search stops at the first mismatch,
            // so a failure reports one index instead of thousands.
            size_t firstDiff = got.size();
            for (size_t k = 0; k < got.size() && firstDiff == got.size(); ++k)
                if (! sameFloat(got[k], expected[k]))
                    firstDiff = k;
            EXPECT_EQ(firstDiff, got.size()) << c.name << ", path " << (int) path << " on "
                                         << (target != 0 ? VeskTest::targetName(target) : "the processor's pick")
                                         << ": first differing sample";
            // Equal samples do not prove equal state: a difference left in a filter or the delay
            // line might be heard only in a later note.
            expectSameVoice(v, reference, c.name);
        }
    }
}
// A part's voices through uneven sub-blocks, the way the allocator drives them: notes
// beginning in different control periods, two steals through the fade-out (one released
// during it), a legato change, releases at different times, notes that end by themselves
// and begin again, and a steal of a released note so close to its end that its release
// runs out during the fade-out (the pending note then begins early; `early` counts that).
// lanes: all voices through renderPluckVoices; otherwise each voice's plain loop in turn,
// in voice order.
std::vector<float> playPart(std::vector<PluckVoice>& voices, bool lanes, const Case& c, int* ends = nullptr,
                            int* early = nullptr)
{
    const double sr = c.sampleRate;
    const int length = (int) (sr * 0.9);
    Buffers buffers(sr, length, c.vibratoDepth);
    PluckState s = baseState(sr);
    c.set(s);
    if (c.buffers)
    {
        s.vibrato = buffers.vibrato.data();
        s.exciter = buffers.exciter.data();
        s.harmonicsLfo = buffers.harmonics.data();
    }
    for (auto& v : voices)
        v.prepare(sr);

    const int count = (int) voices.size();
    auto at = [sr](double seconds) { return (int) (seconds * sr); };
    // Spreads the voices from 8 semitones below the case's note to 8 above it, held to 0..127. For
    // note 52, voices 0 to 5 get 44, 49, 54, 59, 47 and 52.
    auto noteOf = [&c](int k) { return std::clamp(c.note + (k * 5) % 17 - 8, 0, 127); };
    auto steal = [&](PluckVoice& v, int note)
    {
        v.pendingNote = note;
        v.pendingVelocity = 0.6f;
        v.pendingGlideFrom = -100.0f;
        v.pendingRelease = false;
        v.fadeLeft = v.fadeLength = std::max(1, at(0.004));
    };

    std::vector<float> out((size_t) length, 0.0f);
    static constexpr int blocks[] { 64, 13, 1, 100, 16, 31, 256, 7, 2, 45 };
    std::vector<bool> begun((size_t) count, false);
    int done = 0;
    bool stolen = false, stolenReleased = false, legato = false, released = false, releasedRest = false;
    // A lateVoice of -1 means that the late steal has not happened yet; lateAt is the sample at
    // which it did. It happens at most once per run.
    int lateVoice = -1, lateAt = 0, earlyBegins = 0;
    bool lateDone = false;
    int start = 0;
    for (int b = 0; start < length;)
    {
        // Near the end of a release, a sample at a time, so that the late steal comes
        // where the release ends within a fade's length; then through its fade-out.
        if (lateVoice < 0 && released)
            for (int k = 0; k < count && lateVoice < 0; ++k)
            {
                PluckVoice& v = voices[(size_t) k];
                // EnvelopeSvfTest shows a release ending once its level drops below 0.0002.
                // Stealing below 0.00023 leaves only about 13 percent to fall, which can run out
                // before the 4 ms fade does.
                if (v.active && v.fadeLeft == 0 && v.ampEnv.stage == Vesk::Envelope::release && v.ampEnv.level < 0.00023f)
                {
                    steal(v, noteOf(k) + 12);
                    lateVoice = k;
                    lateAt = start;
                }
            }
        // Stepping by one sample starts once a releasing voice is below 0.001, because a long
        // block could jump over the narrow window above. It goes on through the stolen voice's
        // fade so that its length can be counted exactly.
        bool fine = lateVoice >= 0 && ! lateDone;
        if (lateVoice < 0 && released)
            for (const auto& v : voices)
                fine = fine || (v.active && v.fadeLeft == 0 && v.ampEnv.stage == Vesk::Envelope::release && v.ampEnv.level < 0.001f);
        // b advances only on ordinary blocks, so the single-sample steps do not use up the size
        // list or move the pitch wheel.
        const int n = fine ? 1 : std::min(blocks[b++ % (int) std::size(blocks)], length - start);
        s.pitchBend = (b / 15) % 2 == 0 ? 0.0f : 0.05f;
        for (int k = 0; k < count; ++k)
            if (! begun[(size_t) k] && start >= at(0.0021 * k))
            {
                // Voices begin about 2.1 ms apart, rounded up to a block start: at 48 kHz voice 1
                // is due at sample 100 and begins at 178.
                begun[(size_t) k] = true;
                voices[(size_t) k].begin(noteOf(k), 0.5f + 0.05f * (float) k, s, s.portamento > 0.0f ? 4.5f : -100.0f);
            }
        if (! stolen && start >= at(0.05))
        {
            stolen = true;
            steal(voices[1 % count], noteOf(1) + 7);
            steal(voices[4 % count], noteOf(4) - 3);
        }
        if (! stolenReleased && start >= at(0.052))
        {
            stolenReleased = true;
            // This has to come within 4 ms of the steal. At 44.1 kHz the steal lands on sample
            // 2217 and the release on 2318, inside a fade of 176 samples.
            voices[4 % count].release(); // during its fade: the new note begins released
        }
        if (! legato && start >= at(0.1))
        {
            legato = true;
            PluckVoice& v = voices[2 % count];
            v.note += 2;
            // Pitch is counted in octaves, so two semitones are 2/12. The voice is not begun
            // again; without portamento its current pitch has to be set as well, otherwise only
            // the target moves.
            v.targetPitch += 2.0f / 12.0f;
            if (s.portamento <= 0.0f)
                v.pitch = v.targetPitch;
        }
        if (! released && start >= at(0.3))
        {
            released = true;
            for (int k = 0; k < count; k += 3)
                voices[(size_t) k].release();
        }
        if (! releasedRest && start >= at(0.6))
        {
            // Voice 3, and voice 9 of eleven, were already released at 0.3 s, so this also covers
            // a second release. Voice 2 gets none and is held.
            releasedRest = true;
            for (int k = 1; k < count; k += 2)
                voices[(size_t) k].release();
        }
        if (released && b % 40 == 0)
            for (int k = 0; k < count; ++k)
                if (! voices[(size_t) k].active)
                {
                    ++done;
                    voices[(size_t) k].begin(noteOf(k) - 5, 0.8f, s, -100.0f);
                }

        // Float addition rounds, so the bits of a mix depend on the order in which the voices are
        // added. The lanes must therefore give the same sums as this loop in voice order.
        if (lanes)
            Vesk::renderPluckVoices(voices.data(), count, out.data(), start, n, s);
        else
            for (auto& v : voices)
                if (v.active)
                    v.renderWith(Path::perSample, out.data(), start, n, s);
        start += n;
        if (lateVoice >= 0 && ! lateDone && voices[(size_t) lateVoice].fadeLeft == 0)
        {
            lateDone = true;
            // With single-sample blocks, start - lateAt is the exact number of samples since the
            // steal. At 48 kHz a fade that is over after 150 samples instead of 192 counts as an
            // early begin.
            earlyBegins += start - lateAt < std::max(1, at(0.004)) ? 1 : 0;
        }
    }
    if (ends != nullptr)
        *ends = done;
    if (early != nullptr)
        *early = earlyBegins;
    return out;
}

TEST(PluckVoicePaths, VoicesInLanesSoundAsOneVoiceAfterAnotherBitForBit)
{
    // Six voices (a part) and eleven (more than one set of lanes), on every dispatch target.
    std::vector<int64_t> targets { 0 };
    for (int64_t target : VeskTest::dispatchTargets())
        targets.push_back(target);

    int earlyBegins = 0;
    for (const auto& c : pathCases())
        for (int count : { 6, 11 })
        {
            // Of the cases above, only the 96 kHz one is left out here; it still runs with six
            // voices.
            if (count == 11 && c.sampleRate > 50000.0)
                continue; // the long strings add nothing here but time
            std::vector<PluckVoice> reference((size_t) count);
            int ends = 0, early = 0;
            const auto expected = playPart(reference, false, c, &ends, &early);
            earlyBegins += early;
            float peak = 0.0f;
            for (float x : expected)
                peak = std::max(peak, std::abs(x));
            EXPECT_GT(peak, 1e-3f) << c.name;
            // Without a restart the run would not cover a voice that leaves the set being rendered
            // and joins it again.
            EXPECT_GT(ends, 0) << c.name << ": some note ends and begins again";

            for (int64_t target : targets)
            {
                VeskTest::ForcedTarget forced(target);
                std::vector<PluckVoice> voices((size_t) count);
                const auto got = playPart(voices, true, c);
                size_t firstDiff = got.size();
                for (size_t k = 0; k < got.size() && firstDiff == got.size(); ++k)
                    if (! sameFloat(got[k], expected[k]))
                        firstDiff = k;
                const std::string where = std::string(c.name) + ", " + std::to_string(count) + " voices on "
                                          + (target != 0 ? VeskTest::targetName(target) : "the processor's pick");
                EXPECT_EQ(firstDiff, got.size()) << where << ": first differing sample";
                for (int k = 0; k < count; ++k)
                    expectSameVoice(voices[(size_t) k], reference[(size_t) k], where.c_str());
            }
        }
    // Whether a release runs out during the fade depends on the case's settings, so the count is
    // summed over the cases and only one such begin is required.
    EXPECT_GT(earlyBegins, 0) << "no case stole a note whose release ran out during the fade-out";
}
} // namespace
