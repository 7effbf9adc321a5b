/*
 * Checks that the project's stereo reverb gives the same output bits as juce::Reverb, for each
 * instruction-set target the dispatcher offers. A list of cases describes a signal, a pattern of
 * block lengths and a series of events such as new settings, resets and changes of rate. One
 * templated runner plays a case through either class, so both see the same calls in the same
 * order. The JUCE result is computed once per case and then compared with a fresh run under each
 * forced target.
 */
#include "dsp/StereoReverb.h"
#include "support/FloatBits.h"
#include "support/HwyTargets.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
using JuceParameters = juce::Reverb::Parameters;

// Copies by field name, so the two structs needn't share a layout. A field left out here would
// keep its default on one side and show up as a mismatch.
Vesk::StereoReverb::Parameters toVesk(const JuceParameters& p)
{
    Vesk::StereoReverb::Parameters v;
    v.roomSize = p.roomSize;
    v.damping = p.damping;
    v.wetLevel = p.wetLevel;
    v.dryLevel = p.dryLevel;
    v.width = p.width;
    v.freezeMode = p.freezeMode;
    return v;
}

// Shares its name with an enumerator of Event; inside the case lists the enumerator is written
// with its qualifier and the bare name calls this function.
JuceParameters settings(float room, float damp, float wet, float dry, float width, float freeze = 0.0f)
{
    JuceParameters p;
    p.roomSize = room;
    p.damping = damp;
    p.wetLevel = wet;
    p.dryLevel = dry;
    p.width = width;
    p.freezeMode = freeze;
    return p;
}

enum class Signal
{
    noise,          // uniform in +-2, the channels apart: loud enough that the comb sums round
    impulse,        // silence, then one sample of 1 left and -0.5 right at `at`
    burst,          // noise for `at` samples, then silence: a tail that decays to nothing
    tiny,           // noise of about 1e-37: the products below the normal range
};

// Something that happens to both reverbs before the block that starts at or after `at`.
struct Event
{
    // Only a settings event uses p and only a prepare event uses rate. Events must be listed in
    // ascending order of `at`, because the runner stops at the first one not yet due.
    enum Kind { settings, reset, prepare } kind;
    int at = 0;
    JuceParameters p {};
    double rate = 0.0;
};

struct Case
{
    std::string name;
    double rate;               // 0: not prepared (the constructors' 44.1 kHz)
    std::vector<int> blocks;   // block lengths, repeated
    int samples;
    Signal signal;
    int at;                    // the impulse's sample, or the burst's length
    std::vector<Event> events; // settings are set again before every block, as a processor does
    bool flushDenormals;
};

struct Stereo
{
    std::vector<float> left, right;
};

Stereo makeSignal(const Case& c)
{
    Stereo s { std::vector<float>((size_t) c.samples, 0.0f), std::vector<float>((size_t) c.samples, 0.0f) };
    // The fixed seed makes each call for a case return the same input, which the comparison relies
    // on.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    for (int i = 0; i < c.samples; ++i)
    {
        // Two values are drawn per sample whether or not the signal uses them, so a burst equals
        // the plain noise up to its end.
        const float a = uniform(random), b = uniform(random);
        switch (c.signal)
        {
            case Signal::noise: s.left[(size_t) i] = a; s.right[(size_t) i] = b; break;
            case Signal::impulse:
                if (i == c.at)
                {
                    s.left[(size_t) i] = 1.0f;
                    s.right[(size_t) i] = -0.5f;
                }
                break;
            case Signal::burst:
                if (i < c.at)
                {
                    s.left[(size_t) i] = a;
                    s.right[(size_t) i] = b;
                }
                break;
            // The peak of 1e-37 is less than ten times the smallest normal float, about 1.18e-38,
            // so scaling by a small gain drops below it.
            case Signal::tiny: s.left[(size_t) i] = 5e-38f * a; s.right[(size_t) i] = 5e-38f * b; break;
        }
    }
    return s;
}

// Runs one reverb through the case: events, then the settings and one block, to the end.
template <class Reverb, class Convert>
Stereo run(const Case& c, Convert convert)
{
    Stereo s = makeSignal(c);
    Reverb reverb;
    if (c.rate > 0.0)
    {
        // The two classes name this step differently. The branch not taken is discarded at compile
        // time, so neither class needs the other's method.
        if constexpr (std::is_same_v<Reverb, juce::Reverb>)
            reverb.setSampleRate(c.rate);
        else
            reverb.prepare(c.rate);
        reverb.reset();
    }
    // Held by pointer so that the flushing is optional yet lasts until the function returns. The
    // input has been generated by then, so its smallest values are not flushed on the way in.
    std::unique_ptr<juce::ScopedNoDenormals> flush;
    if (c.flushDenormals)
        flush = std::make_unique<juce::ScopedNoDenormals>();

    JuceParameters current;
    bool haveSettings = false;
    size_t next = 0;
    for (int start = 0, b = 0; start < c.samples; ++b)
    {
        // Events take effect at block starts, and several may fall due together. With blocks of
        // 4096, the changes at 700, 900, 3000 and 3001 all run before the block at 4096, and the
        // last one stands.
        for (; next < c.events.size() && c.events[next].at <= start; ++next)
        {
            const Event& e = c.events[next];
            if (e.kind == Event::settings)
            {
                current = e.p;
                haveSettings = true;
                reverb.setParameters(convert(current));
            }
            else if (e.kind == Event::reset)
                reverb.reset();
            else
            {
                if constexpr (std::is_same_v<Reverb, juce::Reverb>)
                    reverb.setSampleRate(e.rate);
                else
                    reverb.prepare(e.rate);
                reverb.reset();
            }
        }
        // Repeating unchanged settings before each block must not restart a ramp that is under
        // way, or the outputs would drift apart.
        if (haveSettings)
            reverb.setParameters(convert(current));
        // The pattern of lengths wraps around and the last block is cut to fit: 24000 samples in
        // blocks of 4096 end with one of 3520.
        const int n = std::min(c.blocks[(size_t) b % c.blocks.size()], c.samples - start);
        // Processing is in place, so s turns from input into output block by block.
        reverb.processStereo(s.left.data() + start, s.right.data() + start, n);
        start += n;
    }
    return s;
}

// The first sample where the two differ in their bits, or -1.
int firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // Comparing bits tells 0 from -0, which == would call equal. Both vectors hold the case's
    // sample count, so one bound serves for both.
    for (size_t i = 0; i < a.size(); ++i)
        if (bitsOf(a[i]) != bitsOf(b[i]))
            return (int) i;
    return -1;
}

std::vector<Case> cases()
{
    const std::vector<std::vector<int>> patterns {
        { 1 }, { 7 }, { 64 }, { 300 }, { 4096 }, { 1, 13, 64, 5, 300, 2, 4096, 31, 250, 7, 129 },
    };
    // Runs parallel to the patterns above and supplies the last part of the test names, so both
    // lists must change together.
    const char* patternNames[] = { "1", "7", "64", "300", "4096", "irregular" };
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

    // Settings that change every so often, some before the last ramp has run out, so ramps
    // restart from where they stand and overlap block edges.
    const std::vector<Event> changes {
        { Event::settings, 0, settings(0.8f, 0.3f, 0.5f, 0.4f, 1.0f) },
        { Event::settings, 700, settings(0.2f, 0.9f, 0.25f, 0.8f, 0.3f) },
        { Event::settings, 900, settings(1.0f, 0.0f, 0.5f, 0.0f, 0.0f) },
        { Event::settings, 3000, settings(0.5f, 0.5f, 0.1f, 1.0f, 0.7f) },
        { Event::settings, 3001, settings(0.5f, 0.5f, 0.1f, 1.0f, 0.7f) }, // the same again: no restart
        { Event::settings, 9000, settings(0.9f, 0.2f, 0.45f, 0.6f, 0.5f) },
    };

    std::vector<Case> all;
    // Four rates by six patterns make 24 cases. The rate is cut to an integer because a test name
    // can't contain a decimal point.
    for (double rate : rates)
        for (size_t p = 0; p < patterns.size(); ++p)
            all.push_back({ "noise_" + std::to_string((int) rate) + "_blocks_" + patternNames[p], rate, patterns[p],
                            24000, Signal::noise, 0, changes, true });

    all.push_back({ "constructed_without_prepare", 0.0, { 64 }, 6000, Signal::noise, 0, changes, true });
    all.push_back({ "first_settings_ramp_from_the_defaults", 44100.0, { 32 }, 2000, Signal::noise, 0,
                    { { Event::settings, 0, settings(0.1f, 1.0f, 0.0f, 1.0f, 0.0f) } }, true });
    // With blocks of 100 and 37 the events land at samples 4073, 4110 and 4210, so one 100-sample
    // block separates the new settings from the second reset.
    all.push_back({ "reset_mid_stream_and_after_a_ramp", 48000.0, { 100, 37 }, 12000, Signal::noise, 0,
                    { { Event::settings, 0, settings(0.7f, 0.4f, 0.5f, 0.5f, 1.0f) },
                      { Event::reset, 4000 },
                      { Event::settings, 4100, settings(0.3f, 0.6f, 0.2f, 0.9f, 0.2f) },
                      { Event::reset, 4200 } },
                    true });
    // The blocks start at 12012 and 12076 around the second prepare, so the settings due at 11900
    // have had just 64 samples to ramp when it comes.
    all.push_back({ "prepared_again_at_other_and_same_rates", 44100.0, { 64, 300 }, 20000, Signal::noise, 0,
                    { { Event::settings, 0, settings(0.7f, 0.4f, 0.5f, 0.5f, 1.0f) },
                      { Event::prepare, 5000, {}, 96000.0 },
                      { Event::settings, 5100, settings(0.3f, 0.6f, 0.2f, 0.9f, 0.2f) },
                      { Event::settings, 11900, settings(0.6f, 0.1f, 0.4f, 0.3f, 0.9f) },
                      { Event::prepare, 12050, {}, 96000.0 }, // mid-ramp: the ramps jump to their targets
                      { Event::settings, 12100, settings(0.2f, 0.8f, 0.3f, 0.7f, 0.4f) },
                      { Event::prepare, 15000, {}, 22050.0 } },
                    true });
    // The 20000 silent samples must match to the bit as well, including the sign of zero, and
    // 24100 samples remain for the response.
    all.push_back({ "silence_then_impulse", 44100.0, { 64 }, 44100, Signal::impulse, 20000,
                    { { Event::settings, 0, settings(0.9f, 0.1f, 0.5f, 0.4f, 0.8f) } }, true });
    // The burst runs on for about 1000 samples after the freeze, so the frozen state is tested
    // both with and without input.
    all.push_back({ "frozen_then_released", 48000.0, { 64, 7 }, 30000, Signal::burst, 3000,
                    { { Event::settings, 0, settings(0.5f, 0.5f, 0.5f, 0.4f, 1.0f) },
                      { Event::settings, 2000, settings(0.5f, 0.5f, 0.5f, 0.4f, 1.0f, 1.0f) },
                      { Event::settings, 20000, settings(0.6f, 0.5f, 0.5f, 0.4f, 1.0f) } },
                    true });
    all.push_back({ "low_rates", 8000.0, { 1, 64, 5 }, 12000, Signal::noise, 0,
                    { { Event::settings, 0, settings(0.7f, 0.4f, 0.5f, 0.5f, 1.0f) },
                      { Event::prepare, 6000, {}, 22050.0 } },
                    true });
    // Long tails down to where the lines' guards round them to nothing, with and without the
    // processor's flushing of denormals.
    for (bool flush : { true, false })
    {
        // The suffix keeps the names of the paired cases distinct, as GoogleTest requires.
        const std::string how = flush ? "_flushed" : "_unflushed";
        // Ten seconds at 44.1 kHz after a burst of 45 ms leaves the tail time to sink into very
        // small values.
        all.push_back({ "burst_tail_decays" + how, 44100.0, { 64, 1, 200 }, 441000, Signal::burst, 2000,
                        { { Event::settings, 0, settings(1.0f, 0.0f, 0.5f, 0.0f, 1.0f) },
                          { Event::settings, 200000, settings(0.5f, 0.5f, 0.5f, 0.4f, 0.5f) } },
                        flush });
        all.push_back({ "tiny_input" + how, 96000.0, { 64, 300 }, 200000, Signal::tiny, 0,
                        { { Event::settings, 0, settings(0.9f, 0.2f, 0.5f, 0.5f, 1.0f) } }, flush });
    }
    return all;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the parameter's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StereoReverbMatchesJuce : public ::testing::TestWithParam<Case>
{
};

TEST_P(StereoReverbMatchesJuce, BitForBitOnEveryTarget)
{
    const Case& c = GetParam();
    // Computed outside the loop, since forcing a target concerns the project's own code and not
    // the JUCE reference.
    const Stereo expected = run<juce::Reverb>(c, [](const JuceParameters& p) { return p; });
    // Two NaNs with equal bits would count as a match, so a reference that contained them would
    // prove nothing.
    for (float x : expected.left)
        ASSERT_FALSE(std::isnan(x));
    for (int64_t target : VeskTest::dispatchTargets())
    {
        SCOPED_TRACE(VeskTest::targetName(target));
        // Constructed before run, so the reverb is created, prepared and processed with this
        // target in force.
        VeskTest::ForcedTarget forced(target);
        const Stereo got = run<Vesk::StereoReverb>(c, toVesk);
        const int l = firstDifference(expected.left, got.left), r = firstDifference(expected.right, got.right);
        // The first differing sample is the useful one, because feedback carries a single
        // difference on into later output.
        EXPECT_EQ(l, -1) << "left sample " << l << ": " << expected.left[(size_t) std::max(l, 0)] << " against "
                         << got.left[(size_t) std::max(l, 0)];
        EXPECT_EQ(r, -1) << "right sample " << r << ": " << expected.right[(size_t) std::max(r, 0)] << " against "
                         << got.right[(size_t) std::max(r, 0)];
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StereoReverbMatchesJuce, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
