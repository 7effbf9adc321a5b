#include "dsp/Envelope.h"
#include "dsp/Svf.h"

#include <gtest/gtest.h>

#include <cmath>

using Vesk::Envelope;
using Vesk::Svf;

namespace
{
constexpr double pi = 3.14159265358979323846;

enum class Output { low, band, high };

// Steady-state gain in dB of the filter for a sine at f: two seconds to settle (the narrow
// low resonator rings for about 0.15 s per e-fold), then the peak over the next 0.2 s.
double measuredDb(float fc, float k, double f, double sr, Output output)
{
    Svf svf;
    svf.setCutoff(fc, k, sr);
    const int settle = (int) (2.0 * sr), span = (int) (0.2 * sr);
    double peak = 0.0;
    for (int i = 0; i < settle + span; ++i)
    {
        svf.process((float) std::sin(2.0 * pi * f * i / sr));
        const double y = output == Output::low ? svf.low : output == Output::band ? svf.bandPass() : svf.high;
        if (i >= settle)
            peak = std::max(peak, std::abs(y));
    }
    return 20.0 * std::log10(peak);
}

// The analogue prototype at the bilinear-warped frequency, which the trapezoidal filter
// matches exactly.
double expectedDb(float fc, float k, double f, double sr, Output output)
{
    const double w = std::tan(pi * f / sr) / std::tan(pi * fc / sr);
    const double den = std::hypot(1.0 - w * w, k * w);
    const double num = output == Output::low ? 1.0 : output == Output::band ? k * w : w * w;
    return 20.0 * std::log10(num / den);
}
} // namespace

TEST(Svf, ResponseAtNamedFrequencies)
{
    struct Case
    {
        float fc, k;
        double f, sr;
        Output output;
        double db; // NAN: take the prototype's value
    };
    const Case cases[] = {
        { 1000.0f, 1.4142136f, 1000.0, 44100.0, Output::low, -3.0103 },  // Butterworth corner
        { 1000.0f, 1.4142136f, 250.0, 44100.0, Output::low, NAN },       // pass band
        { 1000.0f, 1.4142136f, 8000.0, 44100.0, Output::low, NAN },      // about -36 dB
        { 1000.0f, 1.4142136f, 100.0, 44100.0, Output::high, NAN },      // about -40 dB
        { 2000.0f, 1.0f / 32.9f, 2000.0, 48000.0, Output::band, 0.0 },  // normalised band-pass
        { 2000.0f, 1.0f / 32.9f, 2000.0, 48000.0, Output::low, 30.3439 }, // peak = Q
        { 2000.0f, 1.0f / 32.9f, 4000.0, 48000.0, Output::band, NAN },   // an octave above
        { 3000.0f, 0.5f, 3000.0, 8000.0, Output::band, 0.0 },            // near Nyquist
        { 75.13222f, 0.02819363f, 75.13222, 44100.0, Output::band, 0.0 }, // lowest formant
    };
    for (const auto& c : cases)
    {
        const double want = std::isnan(c.db) ? expectedDb(c.fc, c.k, c.f, c.sr, c.output) : c.db;
        EXPECT_NEAR(measuredDb(c.fc, c.k, c.f, c.sr, c.output), want, 0.05)
            << "fc " << c.fc << " k " << c.k << " f " << c.f << " sr " << c.sr;
    }
}

TEST(Svf, ClearStateKeepsCoefficients)
{
    Svf svf;
    svf.setCutoff(500.0f, 0.7f, 44100.0);
    for (int i = 0; i < 10; ++i)
        svf.process(1.0f);
    const float g = svf.g;
    svf.clearState();
    EXPECT_EQ(svf.ic1eq, 0.0f);
    EXPECT_EQ(svf.ic2eq, 0.0f);
    EXPECT_EQ(svf.low, 0.0f);
    EXPECT_EQ(svf.g, g);
    svf.process(0.0f);
    EXPECT_EQ(svf.band, 0.0f); // silence in, silence out: nothing left in the integrators
}

TEST(Envelope, StagesRunInOrderAndEnd)
{
    Envelope env;
    env.attackStep = 0.25f;
    env.decayCoef = 0.5f;
    env.releaseCoef = 0.5f;
    env.sustainLevel = 0.5f;
    env.stage = Envelope::attack;

    // Linear attack: four steps to the top, then the decay halves the distance to 0.5.
    const float attack[] = { 0.25f, 0.5f, 0.75f, 1.0f };
    for (float want : attack)
        EXPECT_FLOAT_EQ(env.step(), want);
    EXPECT_EQ(env.stage, Envelope::decay);
    EXPECT_FLOAT_EQ(env.step(), 0.75f);
    EXPECT_FLOAT_EQ(env.step(), 0.625f);

    int steps = 0;
    while (env.stage == Envelope::decay && steps < 100)
        env.step(), ++steps;
    EXPECT_EQ(env.stage, Envelope::sustain);
    EXPECT_EQ(env.level, 0.5f);
    EXPECT_EQ(env.step(), 0.5f);

    env.noteOff();
    EXPECT_EQ(env.stage, Envelope::release);
    EXPECT_FLOAT_EQ(env.step(), 0.25f);
    steps = 0;
    while (env.stage == Envelope::release && steps < 100)
        env.step(), ++steps;
    EXPECT_EQ(env.stage, Envelope::idle);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(steps, 11); // 0.25 / 2^11 is the first level below 0.0002

    env.noteOff(); // an idle envelope stays idle
    EXPECT_EQ(env.stage, Envelope::idle);
}

TEST(Envelope, ZeroSustainEndsAtTheEndOfTheDecay)
{
    Envelope env;
    env.level = 1.0f;
    env.decayCoef = 0.9f;
    env.sustainLevel = 0.0f;
    env.stage = Envelope::decay;
    int steps = 0;
    while (env.stage != Envelope::idle && steps < 1000)
        env.step(), ++steps;
    // 0.9^73 is the first power below 0.0005.
    EXPECT_EQ(steps, 73);
    EXPECT_EQ(env.level, 0.0f);
}
