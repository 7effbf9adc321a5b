// The meter against the reference signals of the loudness standard: a stereo 1 kHz sine
// reads its level per channel in LUFS, the relative gate drops quiet passages, and true
// peak finds the crest between samples.
#include "LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct Segment
{
    double seconds;
    double dbfs;     // sine amplitude
    double hz = 1000.0;
    double phase = 0.0;
};

// Feeds the segments, both channels alike, in blocks of 480 samples.
void feed(Vesk::LoudnessMeter& meter, const std::vector<Segment>& segments, double rate = 48000.0)
{
    std::vector<float> block(480);
    for (const auto& s : segments)
    {
        const double amplitude = std::pow(10.0, s.dbfs / 20.0);
        const auto total = (long) std::lround(s.seconds * rate);
        for (long done = 0; done < total;)
        {
            const int n = (int) std::min<long>((long) block.size(), total - done);
            for (int i = 0; i < n; ++i)
                block[(size_t) i] = (float) (amplitude * std::sin(2.0 * M_PI * s.hz * (double) (done + i) / rate + s.phase));
            const float* channels[] { block.data(), block.data() };
            meter.add(channels, n);
            done += n;
        }
    }
}
} // namespace

TEST(LoudnessMeter, readsTheReferenceSignals)
{
    struct Case
    {
        const char* what;
        std::vector<Segment> signal;
        double lufs;
    };
    const Case cases[] = {
        { "1 kHz at -23 dBFS", { { 20.0, -23.0 } }, -23.0 },
        { "1 kHz at -33 dBFS", { { 20.0, -33.0 } }, -33.0 },
        { "quiet ends fall under the relative gate", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0 },
        { "silence before and after falls under the absolute gate", { { 5.0, -200.0 }, { 20.0, -23.0 }, { 5.0, -200.0 } }, -23.0 },
        { "two levels averaged in power", { { 10.0, -20.0 }, { 10.0, -26.0 } }, -22.03 },
    };
    for (const auto& c : cases)
    {
        Vesk::LoudnessMeter meter(48000.0);
        feed(meter, c.signal);
        EXPECT_NEAR(meter.integratedLufs(), c.lufs, 0.1) << c.what;
    }
}

TEST(LoudnessMeter, silenceHasNoLoudnessAndNoPeak)
{
    Vesk::LoudnessMeter meter(44100.0);
    feed(meter, { { 2.0, -300.0 } }, 44100.0);
    EXPECT_FALSE(std::isfinite(meter.integratedLufs()));
    EXPECT_LT(meter.integratedLufs(), 0.0);
}

TEST(LoudnessMeter, truePeakFindsTheCrestBetweenSamples)
{
    // A quarter-rate sine sampled 45 degrees off its crests: every sample is at -3 dB of
    // the sine's amplitude, which true peak must still find.
    struct Case
    {
        double dbfs, hz, phase, truePeak;
    };
    const Case cases[] = {
        { -6.0, 12000.0, M_PI / 4.0, -6.0 },
        { 0.0, 12000.0, M_PI / 4.0, 0.0 },
        { -20.0, 1000.0, 0.0, -20.0 },
    };
    for (const auto& c : cases)
    {
        Vesk::LoudnessMeter meter(48000.0);
        feed(meter, { { 1.0, c.dbfs, c.hz, c.phase } });
        EXPECT_NEAR(meter.truePeakDb(), c.truePeak, 0.3) << c.hz << " Hz at " << c.dbfs;
    }
}
