/*
 * Checks the stereo echo by running known signals through it and comparing output and internal
 * state with worked values. Most tests go through runEcho, which processes both channels in place,
 * block by block. An Echo carries its line, delay and write position from one call to the next, so
 * tests that call runEcho repeatedly on one instance depend on the order of those calls. The last
 * test drives process directly, because it gives the two channels different signals.
 */
#include "dsp/Echo.h"
#include "EffectsMeasure.h"
#include "support/HwyTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace effects_test;

namespace
{
struct EchoSettings
{
    // Repeat and amount count in tenths: amount 4 mixes 0.4 wet with 0.6 dry, and repeat 6 makes
    // each echo 0.6 times the one before.
    float delaySeconds = 0.5f, repeat = 0.0f, amount = 5.0f;
};

// Feeds the same signal to both channels in blocks; returns the left output (the right is
// checked to match).
std::vector<float> runEcho(Vesk::Echo& echo, const std::vector<float>& in, const EchoSettings& p, int block = 256)
{
    std::vector<float> l = in, r = in;
    for (int start = 0; start < (int) in.size(); start += block)
    {
        const int len = std::min(block, (int) in.size() - start);
        echo.process(l.data() + start, r.data() + start, len, p.delaySeconds, p.repeat, p.amount);
    }
    EXPECT_EQ(l, r);
    return l;
}

std::vector<float> impulse(int n)
{
    std::vector<float> s((size_t) n, 0.0f);
    s[0] = 1.0f;
    return s;
}

int firstEchoAfter(const std::vector<float>& y, int from)
{
    for (int i = from; i < (int) y.size(); ++i)
        if (std::abs(y[(size_t) i]) > 1e-4f)
            return i;
    // No real delay is negative, so a missing echo fails the caller's comparison.
    return -1;
}
} // namespace

TEST(Echo, LineLengthIsTwoPointTwoSeconds)
{
    Vesk::Echo echo;
    echo.prepare(44100.0);
    // 2.2 * 44100 = 97020, and 4 more samples make 97024.
    EXPECT_EQ(echo.left.size(), 97024u);
    EXPECT_EQ(echo.right.size(), 97024u);
}

TEST(Echo, ImpulseRepeatsAtTheDelayTime)
{
    struct Case { double sr; float seconds; int samples; };
    const Case cases[] = {
        { 48000.0, 0.5f, 24000 },
        { 44100.0, 2.0f, 88200 }, // longest setting, inside the 97022-sample limit
        { 44100.0, 0.0f, 1 },     // shortest: one sample
        { 8000.0, 0.25f, 2000 },
    };
    for (const auto& c : cases)
    {
        Vesk::Echo echo;
        echo.prepare(c.sr);
        const auto out = runEcho(echo, impulse(c.samples + 100), { c.seconds, 0.0f, 4.0f });
        EXPECT_NEAR(out[0], 0.6f, 1e-6f); // dry 1 - 0.4
        EXPECT_EQ(firstEchoAfter(out, 1), c.samples) << c.sr << " " << c.seconds;
        EXPECT_NEAR(out[(size_t) c.samples], 0.4f, 1e-3f) << c.sr << " " << c.seconds;
    }
}

TEST(Echo, RepeatsDecayByTheFeedback)
{
    Vesk::Echo echo;
    echo.prepare(48000.0);
    const auto out = runEcho(echo, impulse(4 * 4800 + 10), { 0.1f, 6.0f, 5.0f });
    // wet 0.5; each repeat 0.6 times the previous one
    EXPECT_NEAR(out[4800], 0.5f, 1e-3f);
    EXPECT_NEAR(out[9600], 0.5f * 0.6f, 1e-3f);
    EXPECT_NEAR(out[19200], 0.5f * 0.6f * 0.6f * 0.6f, 1e-3f);
}

TEST(Echo, AmountZeroPassesSignalButKeepsWritingTheLine)
{
    Vesk::Echo echo;
    echo.prepare(48000.0);
    const auto in = noise(4800);
    EXPECT_EQ(runEcho(echo, in, { 0.2f, 3.0f, 0.0f }), in);

    // Raising the amount reveals what was played 0.2 s ago.
    const auto later = runEcho(echo, std::vector<float>(9600, 0.0f), { 0.2f, 0.0f, 5.0f });
    // The line holds 4800 samples of input and the delay is 9600, so later[n] plays in[n - 4800]:
    // index 4900 gives in[100].
    EXPECT_NEAR(later[4900], 0.5f * in[100], 1e-6f);
    EXPECT_NEAR(later[8000], 0.5f * in[3200], 1e-6f);
}

TEST(Echo, DelayChangeGlidesWithFiftyMillisecondTimeConstant)
{
    const double sr = 48000.0;
    Vesk::Echo echo;
    echo.prepare(sr);
    runEcho(echo, std::vector<float>(256, 0.0f), { 0.1f, 0.0f, 5.0f });
    EXPECT_FLOAT_EQ(echo.delay, 4800.0f); // the first block snaps to its target

    // 0.1 s -> 0.2 s: after 50 ms about 63 % of the way, after 250 ms within 1 %.
    runEcho(echo, std::vector<float>(2400, 0.0f), { 0.2f, 0.0f, 5.0f });
    // 2400 samples are one time constant: 4800 + 4800 * 0.632 is about 7834.
    EXPECT_NEAR(echo.delay, 4800.0f + 4800.0f * (1.0f - std::exp(-1.0f)), 10.0f);
    runEcho(echo, std::vector<float>(9600, 0.0f), { 0.2f, 0.0f, 5.0f });
    // 12000 samples since the change are five time constants, which leaves about 32 of the 4800
    // samples to go, inside the 48 allowed.
    EXPECT_NEAR(echo.delay, 9600.0f, 0.01f * 4800.0f);
}

TEST(Echo, PrepareAfterUseEqualsFreshInstance)
{
    const EchoSettings p { 0.05f, 5.0f, 3.0f };
    Vesk::Echo used;
    used.prepare(44100.0);
    runEcho(used, noise(20000), { 0.3f, 6.0f, 5.0f });
    // This has to drop the old 0.3 s delay as well as the line, or the next run would glide to
    // 0.05 s while the fresh echo snaps to it.
    used.prepare(44100.0);

    Vesk::Echo fresh;
    fresh.prepare(44100.0);
    const auto in = noise(10000, 3);
    EXPECT_EQ(runEcho(used, in, p), runEcho(fresh, in, p));

    used.reset();
    fresh.reset();
    EXPECT_EQ(runEcho(used, in, p), runEcho(fresh, in, p));
}

TEST(Echo, UnpreparedEchoPassesSignal)
{
    Vesk::Echo echo;
    const auto in = noise(300);
    EXPECT_EQ(runEcho(echo, in, { 1.0f, 6.0f, 5.0f }), in);
}

TEST(Echo, StableAtFullFeedbackAndAnyRate)
{
    for (double sr : { 8000.0, 192000.0 })
    {
        Vesk::Echo echo;
        echo.prepare(sr);
        // With wet and dry at 0.5 and feedback 0.6, the gains add up to 0.5 + 0.5 / (1 - 0.6) =
        // 1.75, so input within 1 stays well under the limit of 3.
        const auto out = runEcho(echo, noise((int) (3 * sr)), { 0.0f, 6.0f, 5.0f }, 1000);
        for (float y : out)
            ASSERT_TRUE(std::isfinite(y) && std::abs(y) < 3.0f) << sr;
    }
}

TEST(Echo, WideLoopGivesTheSameBitsAsThePortableOneOnEveryTarget)
{
    // Delays of one sample, about a vector and far longer (near the line's length, so reads
    // wrap), held or gliding after a change; blocks that leave remainders and cross the
    // line's end; silence at the end so that the skip starts from both.
    struct Case { double sr; float first; float second; float repeat; int block; };
    const Case cases[] { { 48000.0, 0.4f, 0.4f, 6.0f, 64 },        { 44100.0, 0.0f, 0.0002f, 6.0f, 37 },
                         { 8000.0, 0.001f, 0.0011f, 3.0f, 100 },   { 44100.0, 2.0f, 0.05f, 5.0f, 300 },
                         { 1000.0, 0.016f, 0.009f, 6.0f, 16 } };
    for (int64_t target : VeskTest::dispatchTargets())
    for (const Case& c : cases)
    {
        VeskTest::ForcedTarget forced(target);
        SCOPED_TRACE(VeskTest::targetName(target));
        // 2.5 s is longer than the 2.2 s line, so the write position passes the line's end.
        const int length = (int) (2.5 * c.sr);
        auto in = noise(length, 5);
        std::fill(in.begin() + 4 * length / 5, in.end(), 0.0f);
        std::vector<Vesk::Echo> echoes(2);
        std::vector<std::vector<float>> outs;
        for (size_t e = 0; e < 2; ++e)
        {
            auto& echo = echoes[e];
            echo.prepare(c.sr);
            echo.wide = e == 1;
            std::vector<float> l = in, r = in;
            // Different content on the right makes a wide loop that mixes up the channels show in
            // the comparison.
            for (float& x : r)
                x *= -0.5f;
            for (int start = 0; start < length; start += c.block)
            {
                const int m = std::min(c.block, length - start);
                // The delay is fixed for a whole call, so the change takes effect at the first
                // block that starts at or after a third of the signal.
                const float seconds = start < length / 3 ? c.first : c.second;
                echo.process(l.data() + start, r.data() + start, m, seconds, c.repeat, 4.0f);
            }
            l.insert(l.end(), r.begin(), r.end());
            outs.push_back(std::move(l));
        }
        // Comparing bytes also tells -0.0 from 0.0, which a float comparison treats as equal.
        EXPECT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), outs[0].size() * sizeof(float))) << c.sr;
        EXPECT_EQ(echoes[0].left, echoes[1].left) << c.sr;
        EXPECT_EQ(echoes[0].right, echoes[1].right) << c.sr;
        EXPECT_EQ(echoes[0].writeIndex, echoes[1].writeIndex) << c.sr;
        EXPECT_EQ(echoes[0].delay, echoes[1].delay) << c.sr;
        EXPECT_EQ(echoes[0].quietWrites, echoes[1].quietWrites) << c.sr;
    }
}
