#include "ProcessorFixture.h"
#include "support/HwyTargets.h"
#include "dsp/EffectsMeasure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

using namespace effects_test;
namespace Role = Vesk::Role;

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

// The engine chains fed directly: the test fills s3Mix and pluckMix as the voices would.
class EngineChainsTest : public ProcessorTest
{
protected:
    static constexpr int maxBlock = 512;

    void prepare(double sr, VeskProcessor& p)
    {
        p.setRateAndBufferSizeDetails(sr, maxBlock);
        p.prepareToPlay(sr, maxBlock);
    }
    void prepare(double sr) { prepare(sr, *proc); }

    static void set(VeskProcessor& p, int role, float bankValue)
    {
        p.rawValues[(size_t) Vesk::ids()[role]]->store(bankValue);
    }
    void set(int role, float bankValue) { set(*proc, role, bankValue); }

    // Every effect out of the way: unity S3 gain, no phaser, ensemble, echo, reverb wet or
    // chorus, tone filters wide open, both pans centred, program trim 2 (unity before tanh).
    static void neutral(VeskProcessor& p)
    {
        set(p, Role::Osc1PhaseAmt, 0.0f);
        set(p, Role::Osc1EnsembleAmt, 0.0f);
        set(p, Role::Osc1Volume, 0.5f);
        set(p, Role::Osc1Hipass, 0.0f);
        set(p, Role::Osc1Lowpass, 10.0f);
        set(p, Role::Osc1EchoAmt, 0.0f);
        set(p, Role::Osc1RvbAmt, -5.0f);
        set(p, Role::Osc1Pan, 5.0f);
        set(p, Role::Osc2ChorusOn, 0.0f);
        set(p, Role::Osc2Rvb_Mix, -5.0f);
        set(p, Role::Osc2Vol, 10.0f);
        set(p, Role::Osc2Pan, 5.0f);
        p.currentTrim = 2.0f;
    }
    void neutral() { neutral(*proc); }

    // Runs both chains over the inputs in blocks of at most `block` samples.
    static Stereo run(VeskProcessor& p, const std::vector<float>& s3, const std::vector<float>& pluck,
                      int block = maxBlock)
    {
        const int total = (int) s3.size();
        Stereo out { std::vector<float>((size_t) total), std::vector<float>((size_t) total) };
        juce::AudioBuffer<float> buffer(2, maxBlock);
        for (int start = 0; start < total; start += block)
        {
            const int n = std::min(block, total - start);
            std::copy_n(s3.begin() + start, n, p.s3Mix.getWritePointer(0));
            std::copy_n(pluck.begin() + start, n, p.pluckMix.getWritePointer(0));
            p.runChains(buffer, n);
            std::copy_n(buffer.getReadPointer(0), n, out.left.begin() + start);
            std::copy_n(buffer.getReadPointer(1), n, out.right.begin() + start);
        }
        return out;
    }
    Stereo run(const std::vector<float>& s3, const std::vector<float>& pluck, int block = maxBlock)
    {
        return run(*proc, s3, pluck, block);
    }

    static std::vector<float> silence(int n) { return std::vector<float>((size_t) n, 0.0f); }
};

// Gain of a channel for a 1 kHz probe of amplitude a, measured after 0.1 s of settling.
double gainOf(const std::vector<float>& y, double sr, double hz, float a)
{
    const int first = (int) (0.1 * sr);
    return amplitudeAt(y, hz, sr, first, (int) y.size() - first) / a;
}

bool allFinite(const std::vector<float>& y)
{
    return std::all_of(y.begin(), y.end(), [](float x) { return std::isfinite(x); });
}
} // namespace

TEST_F(EngineChainsTest, InputGuardTurnsNonFiniteIntoSilenceAndClampsRunaways)
{
    // With every effect of the factory program running, a bad voice sum must leave exactly the
    // trace that the guarded value leaves in a second, identical processor.
    struct Case { float bad; float guarded; };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = { { std::numeric_limits<float>::quiet_NaN(), 0.0f }, { inf, 0.0f }, { -inf, 0.0f },
                           { 1.0e6f, 50.0f }, { -1.0e30f, -50.0f } };
    const double sr = 48000.0;
    const auto music = sine(220.0, sr, 6000, 0.3f);
    for (const auto& c : cases)
    {
        auto reference = std::make_unique<VeskProcessor>();
        proc = std::make_unique<VeskProcessor>();
        prepare(sr);
        prepare(sr, *reference);
        proc->currentTrim = 0.1f; // keep the clamped case out of the tanh's flat top
        reference->currentTrim = 0.1f;
        for (int engine = 0; engine < 2; ++engine)
        {
            auto bad = music, good = music;
            bad[1000] = c.bad;
            good[1000] = c.guarded;
            const auto got = engine == 0 ? run(bad, music) : run(music, bad);
            const auto want = engine == 0 ? run(*reference, good, music) : run(*reference, music, good);
            ASSERT_TRUE(allFinite(got.left) && allFinite(got.right)) << c.bad << " engine " << engine;
            EXPECT_EQ(got.left, want.left) << c.bad << " engine " << engine;
            EXPECT_EQ(got.right, want.right) << c.bad << " engine " << engine;
        }
    }
}

TEST_F(EngineChainsTest, PanLevelAndTrimInDecibels)
{
    // The reverb at amount -5 (wet 0, dry 1) passes the dry signal at the framework's dry scale of 2.
    // S3: 2 x Osc1Volume x 2 x pan; Pluck: 0.02 x Osc2Vol x 2 x pan; then half the trim.
    const double sr = 48000.0;
    constexpr double silent = -1000.0;
    struct Case
    {
        int engine;
        float pan, volume, trim;
        double leftDb, rightDb;
    };
    const Case cases[] = {
        { 0, 5.0f, 0.5f, 2.0f, 0.0, 0.0 },
        { 0, 10.0f, 0.5f, 2.0f, 6.02, silent }, // 10 fully left
        { 0, 0.0f, 0.5f, 2.0f, silent, 6.02 },
        { 0, 2.5f, 0.5f, 2.0f, -6.02, 3.52 },   // linear pan: 0.25 and 0.75 of 2
        { 0, 5.0f, 2.0f, 2.0f, 12.04, 12.04 },  // volume 2: gain 4
        { 0, 5.0f, 0.5f, 1.0f, -6.02, -6.02 },  // the default trim halves the sum
        { 0, 5.0f, 0.5f, 0.05f, -32.04, -32.04 },
        { 1, 5.0f, 10.0f, 2.0f, -13.98, -13.98 }, // 0.2 x 2 x 0.5
        { 1, 0.0f, 10.0f, 2.0f, silent, -7.96 },  // 0 fully right
        { 1, 10.0f, 10.0f, 2.0f, -7.96, silent },
        { 1, 5.0f, 2.5f, 2.0f, -26.02, -26.02 },
    };
    const float a = 0.01f; // small enough for the tanh to be linear
    const auto probe = sine(1000.0, sr, (int) (0.3 * sr), a);
    for (const auto& c : cases)
    {
        proc = std::make_unique<VeskProcessor>();
        prepare(sr);
        neutral();
        set(c.engine == 0 ? Role::Osc1Pan : Role::Osc2Pan, c.pan);
        set(c.engine == 0 ? Role::Osc1Volume : Role::Osc2Vol, c.volume);
        proc->currentTrim = c.trim;
        const auto out = c.engine == 0 ? run(probe, silence((int) probe.size())) : run(silence((int) probe.size()), probe);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double want = ch == 0 ? c.leftDb : c.rightDb;
            const double gain = gainOf(ch == 0 ? out.left : out.right, sr, 1000.0, a);
            if (want == silent)
                EXPECT_LT(gain, 1e-6) << "engine " << c.engine << " pan " << c.pan << " ch " << ch;
            else
                EXPECT_NEAR(dB(gain), want, 0.05) << "engine " << c.engine << " pan " << c.pan << " vol " << c.volume
                                                  << " trim " << c.trim << " ch " << ch;
        }
    }
}

TEST_F(EngineChainsTest, ToneFilterCornersAndTheLowPassFollowingTheHighPass)
{
    // Both filters have damping sqrt(2): -3 dB at their corner. A low-pass setting below the
    // high-pass puts both corners on the high-pass frequency (-6 dB there); the low-pass
    // ceiling is 0.45 sr.
    const auto at = [](double hz) { return 5.0f + (float) std::log2(hz / 440.0); };
    struct Case
    {
        double sr;
        float hipass, lowpass;
        double probeHz, wantDb;
    };
    const Case cases[] = {
        { 48000.0, 0.0f, at(1000.0), 1000.0, -3.01 },
        { 48000.0, at(200.0), 10.0f, 200.0, -3.01 },
        { 48000.0, at(1000.0), 0.0f, 1000.0, -6.02 },
        { 48000.0, at(1000.0), at(500.0), 1000.0, -6.02 },
        { 22050.0, 0.0f, 10.0f, 0.45 * 22050.0, -3.01 }, // 14080 Hz held at 9922.5 Hz
        { 8000.0, 0.0f, 10.0f, 0.45 * 8000.0, -3.01 },
        { 192000.0, 0.0f, 10.0f, 14080.0, -3.01 },
    };
    const float a = 0.01f;
    for (const auto& c : cases)
    {
        proc = std::make_unique<VeskProcessor>();
        prepare(c.sr);
        neutral();
        set(Role::Osc1Hipass, c.hipass);
        set(Role::Osc1Lowpass, c.lowpass);
        const auto probe = sine(c.probeHz, c.sr, (int) (0.4 * c.sr), a);
        const auto out = run(probe, silence((int) probe.size()));
        EXPECT_NEAR(dB(gainOf(out.left, c.sr, c.probeHz, a)), c.wantDb, 0.05)
            << c.sr << " hp " << c.hipass << " lp " << c.lowpass;
        EXPECT_EQ(out.left, out.right); // mono up to the pan, which is centred
    }
}

TEST_F(EngineChainsTest, DcIsBlocked)
{
    // A constant on either engine dies away at the engine input's 5 Hz blocker (and the output
    // blocker behind it), at any sample rate.
    for (double sr : { 8000.0, 48000.0, 192000.0 })
        for (int engine = 0; engine < 2; ++engine)
        {
            proc = std::make_unique<VeskProcessor>();
            prepare(sr);
            neutral();
            const int n = (int) (1.5 * sr);
            const std::vector<float> dc((size_t) n, 0.4f);
            const auto out = engine == 0 ? run(dc, silence(n)) : run(silence(n), dc);
            EXPECT_GT(rms(out.left, 0, (int) (0.01 * sr)), 0.01) << sr; // the step does get through
            const int tail = (int) (0.1 * sr);
            for (const auto* y : { &out.left, &out.right })
                EXPECT_LT(rms(*y, n - tail, tail), 1e-4) << sr << " engine " << engine;
        }
}

TEST_F(EngineChainsTest, DcBlockerCornersAtLowFrequencies)
{
    // The Pluck path with its chorus off has no filter but the two blockers, y = x - x1 + R y1:
    // at the engine input R = 1 - 2 pi 5 / sr, at the output R = 0.9995 whatever the rate.
    // A low sine comes out at exactly their combined gain (times 0.2 x 2 x 0.5 for level,
    // reverb dry scale and pan).
    auto blockerGain = [](double r, double hz, double sr) {
        const std::complex<double> z = std::polar(1.0, 2.0 * pi * hz / sr);
        return std::abs((1.0 - 1.0 / z) / (1.0 - r / z));
    };
    struct Case { double sr, hz; };
    for (const auto c : { Case { 48000.0, 5.0 }, Case { 8000.0, 2.0 }, Case { 192000.0, 8.0 } })
    {
        proc = std::make_unique<VeskProcessor>();
        prepare(c.sr);
        neutral();
        const float a = 0.05f;
        const int n = (int) (2.5 * c.sr);
        const auto out = run(silence(n), sine(c.hz, c.sr, n, a));
        const int first = (int) (0.5 * c.sr); // whole cycles from here to the end
        const double gain = amplitudeAt(out.left, c.hz, c.sr, first, n - first) / a;
        const double want = 0.2 * blockerGain(1.0 - 31.41592788696289 / c.sr, c.hz, c.sr)
                            * blockerGain(0.9994999766349792, c.hz, c.sr);
        EXPECT_NEAR(dB(gain), dB(want), 0.05) << c.sr << " Hz " << c.hz;
    }
}

TEST_F(EngineChainsTest, OutputIsBoundedByTheTanh)
{
    // Runaway sums (clamped to 50), the largest gains and trim: every sample stays within
    // (-1, 1), even where float tanh alone would round to exactly 1, and the output really
    // saturates.
    prepare(44100.0);
    neutral();
    set(Role::Osc1Volume, 4.0f);
    set(Role::Osc1EchoAmt, 5.0f);
    set(Role::Osc1EchoRepeat, 6.0f);
    set(Role::Osc1RvbAmt, 5.0f);
    proc->currentTrim = 50.0f;
    auto loud = noise(44100);
    for (auto& x : loud)
        x *= 1.0e4f;
    const auto out = run(loud, loud);
    float peak = 0.0f;
    for (const auto* y : { &out.left, &out.right })
        for (float x : *y)
        {
            ASSERT_TRUE(std::isfinite(x));
            ASSERT_LT(std::abs(x), 1.0f);
            peak = std::max(peak, std::abs(x));
        }
    EXPECT_GT(peak, 0.999f);
}

TEST_F(EngineChainsTest, ReverbParameterMappings)
{
    struct Case { int engine; float amount, size, damp, width; float wet, dry; };
    const Case cases[] = {
        { 0, -5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
        { 0, 0.0f, 5.0f, 2.8f, 8.95f, 0.25f, 0.7f },
        { 0, 5.0f, 10.0f, 10.0f, 10.0f, 0.5f, 0.4f },
        { 1, -5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
        { 1, -2.0f, 9.95f, 3.95f, 7.3f, 0.15f, 0.82f },
        { 1, 1.0f, 10.0f, 10.0f, 10.0f, 0.3f, 0.64f }, // the Pluck amount ends at 0.6
    };
    prepare(44100.0);
    for (const auto& c : cases)
    {
        const bool s3 = c.engine == 0;
        set(s3 ? Role::Osc1RvbAmt : Role::Osc2Rvb_Mix, c.amount);
        set(s3 ? Role::Osc1RvbSize : Role::Osc2Rvb_Size, c.size);
        set(s3 ? Role::Osc1Rvb_Damp : Role::Osc2Rvb_Damp, c.damp);
        set(s3 ? Role::Osc1RvbWidth : Role::Osc2Rvb_Width, c.width);
        run(silence(64), silence(64));
        const auto& p = (s3 ? proc->s3Reverb : proc->pluckReverb).getParameters();
        EXPECT_FLOAT_EQ(p.roomSize, 0.1f * c.size) << c.engine << " " << c.amount;
        EXPECT_FLOAT_EQ(p.damping, 0.1f * c.damp) << c.engine << " " << c.amount;
        EXPECT_FLOAT_EQ(p.width, 0.1f * c.width) << c.engine << " " << c.amount;
        EXPECT_NEAR(p.wetLevel, c.wet, 1e-6f) << c.engine << " " << c.amount;
        EXPECT_NEAR(p.dryLevel, c.dry, 1e-6f) << c.engine << " " << c.amount;
        EXPECT_EQ(p.freezeMode, 0.0f);
    }
}

TEST_F(EngineChainsTest, ReverbTailFollowsTheAmount)
{
    // An impulse on the S3 engine: no tail at amount -5, a long one at 5.
    auto tailRms = [this](float amount) {
        proc = std::make_unique<VeskProcessor>();
        prepare(48000.0);
        neutral();
        set(Role::Osc1RvbAmt, amount);
        set(Role::Osc1RvbSize, 8.0f);
        auto in = silence(48000);
        in[4800] = 1.0f; // after the reverb's 10 ms gain ramp
        const auto out = run(in, silence(48000));
        return rms(out.left, 9600, 24000);
    };
    EXPECT_LT(tailRms(-5.0f), 1e-5);
    EXPECT_GT(tailRms(5.0f), 1e-3);
}

TEST_F(EngineChainsTest, ChorusSwitchesOnAtFive)
{
    // At 4.99 the Pluck signal goes dry to both sides and the chorus stands still; at 5 the
    // two taps make the sides differ.
    const double sr = 44100.0;
    for (float on : { 4.99f, 5.0f })
    {
        proc = std::make_unique<VeskProcessor>();
        prepare(sr);
        neutral();
        set(Role::Osc2ChorusOn, on);
        set(Role::Osc2ChorusDepth, 30.0f);
        set(Role::Osc2ChorusDry_Wet, 9.0f);
        const float phase1 = proc->chorus.phase1, phase2 = proc->chorus.phase2;
        const auto in = noise(8000);
        const auto out = run(silence(8000), in);
        if (on < 5.0f)
        {
            EXPECT_EQ(out.left, out.right);
            EXPECT_EQ(proc->chorus.phase1, phase1);
            EXPECT_EQ(proc->chorus.phase2, phase2);
            EXPECT_EQ(proc->chorus.writeIndex, 0);
        }
        else
        {
            EXPECT_NE(out.left, out.right);
            EXPECT_NE(proc->chorus.phase1, phase1);
            EXPECT_EQ(proc->chorus.writeIndex, 8000);
        }
    }
}

TEST_F(EngineChainsTest, EchoRepeatsTheS3SignalOnBothSides)
{
    // Amount 5: dry and wet both 0.5, so the repeat 50 ms later has the size of the dry
    // click (the tone low-pass smears a click over a few samples, hence the sums).
    const double sr = 48000.0;
    prepare(sr);
    neutral();
    set(Role::Osc1EchoDelay, 0.05f);
    set(Role::Osc1EchoAmt, 5.0f);
    auto in = silence(6000);
    in[1000] = 0.01f; // after the reverb's 10 ms gain ramp
    const auto out = run(in, silence(6000));
    auto sum = [](const std::vector<float>& y, int from) {
        double s = 0.0;
        for (int i = from; i < from + 16; ++i)
            s += y[(size_t) i];
        return s;
    };
    for (const auto* y : { &out.left, &out.right })
    {
        // 0.005 less what the high-passes (DC blockers, 13.75 Hz tone filter) take back at once
        const double click = sum(*y, 1000);
        EXPECT_NEAR(click, 0.005, 4e-4);
        EXPECT_NEAR(sum(*y, 3400), click, 0.01 * click);
        EXPECT_LT(std::abs(sum(*y, 2200)), 0.01 * click);
    }
    EXPECT_EQ(out.left, out.right);
}

TEST_F(EngineChainsTest, TailsSurviveThePanicResetButNotPrepare)
{
    const double sr = 48000.0;
    prepare(sr);
    neutral();
    set(Role::Osc1EchoDelay, 0.05f);
    set(Role::Osc1EchoAmt, 5.0f);
    set(Role::Osc1RvbAmt, 0.0f);
    auto click = silence(1200);
    click[1000] = 0.1f;
    run(click, silence(1200));

    proc->silenceAll(); // what a program change or controller 120/123 does
    const auto after = run(silence(2400), silence(2400));
    EXPECT_GT(std::abs(after.left[2200]), 1e-3f); // the repeat of the click, 2400 samples on
    EXPECT_GT(rms(after.left, 0, 2000), 1e-5);    // and the reverb still rings

    prepare(sr);
    const auto cleared = run(silence(2400), silence(2400));
    EXPECT_EQ(rms(cleared.left, 0, 2400), 0.0);
    EXPECT_EQ(rms(cleared.right, 0, 2400), 0.0);
}

TEST_F(EngineChainsTest, EnsembleLatticesRunAlsoWhenTheAmountIsZero)
{
    // Amount 0 passes the phased signal alone, yet both lattices take every sample, so a
    // later raise of the amount does not start from empty lines.
    const auto in = sine(440.0, 48000.0, 3000, 0.01f);
    prepare(48000.0);
    neutral();
    const auto dry = run(in, silence(3000));
    EXPECT_EQ(proc->ensemble.latticeA[5].writeIndex, 3000);
    EXPECT_EQ(proc->ensemble.latticeB[5].writeIndex, 3000);
    set(Role::Osc1EnsembleAmt, 10.0f);
    const auto filled = run(in, silence(3000));

    proc = std::make_unique<VeskProcessor>();
    prepare(48000.0);
    neutral();
    set(Role::Osc1EnsembleAmt, 10.0f);
    const auto fresh = run(in, silence(3000));
    EXPECT_GT(rms(filled.left, 0, 200), 1e-4);
    EXPECT_LT(rms(fresh.left, 0, 200), 0.1 * rms(filled.left, 0, 200));
    EXPECT_GT(rms(dry.left, 0, 200), 1e-3); // and the dry path really was sounding
}

TEST_F(EngineChainsTest, BlockLengthDoesNotChangeTheSound)
{
    // Every state runs on across blocks: one long block and blocks of 1, 7, 32 and 333
    // samples give the same output (the phaser is held still, as its sweep is
    // refreshed at block-relative indices).
    const double sr = 44100.0;
    const auto s3 = noise(3000, 11), pluck = noise(3000, 12);
    std::vector<Stereo> outs;
    for (int block : { 512, 1, 7, 32, 333 })
    {
        proc = std::make_unique<VeskProcessor>();
        prepare(sr);
        set(Role::Osc1PhaseModAmt, 0.0f);
        set(Role::Osc2ChorusOn, 10.0f);
        outs.push_back(run(s3, pluck, block));
    }
    for (size_t k = 1; k < outs.size(); ++k)
    {
        EXPECT_EQ(outs[k].left, outs[0].left) << k;
        EXPECT_EQ(outs[k].right, outs[0].right) << k;
    }
}

TEST_F(EngineChainsTest, EmptyBlockWritesAndAdvancesNothing)
{
    prepare(44100.0);
    run(noise(100), noise(100, 3));
    const auto echoIndex = proc->echo.writeIndex;
    const auto blocker = proc->outBlocker.y1;
    juce::AudioBuffer<float> buffer(2, 4);
    buffer.clear();
    buffer.setSample(0, 0, 0.25f);
    proc->runChains(buffer, 0);
    EXPECT_EQ(buffer.getSample(0, 0), 0.25f);
    EXPECT_EQ(proc->echo.writeIndex, echoIndex);
    EXPECT_EQ(proc->outBlocker.y1, blocker);
}

TEST_F(EngineChainsTest, UnpreparedChainsStayFinite)
{
    // Before the first prepare the phaser and ensemble are skipped, the echo passes the
    // signal and the chorus has no taps; the host has set no rate yet.
    proc->ensureScratch(256);
    set(Role::Osc2ChorusOn, 10.0f);
    const auto out = run(noise(256), noise(256, 9));
    EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
    EXPECT_GT(rms(out.left, 0, 256), 1e-4);
}

TEST_F(EngineChainsTest, ExtremeParameterValuesStayFinite)
{
    // Every effect parameter at both ends of its range, alone at two sample rates and all
    // together at every rate, under a runaway input. The output tanh would hide an infinity,
    // so the buses, delay lines and blockers are checked as well.
    const int roles[] = { Role::Osc1PhaseRate, Role::Osc1PhaseModAmt, Role::Osc1PhaseWidth, Role::Osc1PhaseAmt,
                          Role::Osc1EnsembleRate1, Role::Osc1EnsembleRate2, Role::Osc1EnsembleAmt, Role::Osc1Volume,
                          Role::Osc1Lowpass, Role::Osc1Hipass, Role::Osc1EchoDelay, Role::Osc1EchoRepeat,
                          Role::Osc1EchoAmt, Role::Osc1RvbSize, Role::Osc1Rvb_Damp, Role::Osc1RvbWidth,
                          Role::Osc1RvbAmt, Role::Osc1Pan, Role::Osc2ChorusOn, Role::Osc2ChorusRate_1,
                          Role::Osc2ChorusRate_2, Role::Osc2ChorusDepth, Role::Osc2ChorusIntens,
                          Role::Osc2ChorusDry_Wet, Role::Osc2Rvb_Size, Role::Osc2Rvb_Damp, Role::Osc2Rvb_Width,
                          Role::Osc2Rvb_Mix, Role::Osc2Vol, Role::Osc2Pan };
    const auto& defs = Vesk::paramDefs;
    std::vector<float> program;
    for (auto* v : proc->rawValues)
        program.push_back(v->load());
    auto check = [&, this](double sr, const std::vector<std::pair<int, float>>& values, const char* what,
                           double seconds = 0.25) {
        for (size_t k = 0; k < program.size(); ++k)
            proc->rawValues[k]->store(program[k]);
        prepare(sr); // clears every line, filter and blocker
        set(Role::Osc2ChorusOn, 10.0f);
        for (const auto& [role, value] : values)
            set(role, value);
        proc->currentTrim = 50.0f;
        const int n = (int) (seconds * sr);
        auto in = noise(n, 21);
        for (auto& x : in)
            x *= 100.0f; // held at +-50 by the input guard
        const auto out = run(in, in);
        ASSERT_TRUE(allFinite(out.left) && allFinite(out.right)) << what << " at " << sr;
        auto finiteState = [](const std::vector<float>& v) { return allFinite(v); };
        EXPECT_TRUE(finiteState(proc->echo.left) && finiteState(proc->echo.right)) << what << " at " << sr;
        EXPECT_TRUE(finiteState(proc->chorus.line)) << what << " at " << sr;
        for (const auto& s : proc->ensemble.latticeA)
            EXPECT_TRUE(finiteState(s.buffer)) << what << " at " << sr;
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < maxBlock; ++i)
                ASSERT_TRUE(std::isfinite(proc->fxScratch.getSample(ch, i))) << what << " at " << sr;
        for (size_t k = 0; k < 2; ++k)
        {
            EXPECT_TRUE(std::isfinite(proc->outBlocker.x1[k]) && std::isfinite(proc->outBlocker.y1[k])) << what;
            EXPECT_TRUE(std::isfinite(proc->engineBlocker.y1[k])) << what;
        }
        EXPECT_TRUE(std::isfinite(proc->s3Highpass.ic1eq) && std::isfinite(proc->s3Lowpass.ic2eq)) << what;
    };

    std::vector<std::pair<int, float>> lows, highs;
    for (int role : roles)
    {
        const auto& def = defs[Vesk::ids()[role]];
        lows.emplace_back(role, def.minValue);
        highs.emplace_back(role, def.maxValue);
        for (double sr : { 8000.0, 44100.0 })
        {
            check(sr, { { role, def.minValue } }, def.name, 0.12); // longer than every line but the echo's
            check(sr, { { role, def.maxValue } }, def.name, 0.12);
        }
    }
    // The longest echo would not repeat within the run: also all at maximum with the
    // shortest delay, the fastest full-feedback loop.
    auto fastest = highs;
    fastest.emplace_back(Role::Osc1EchoDelay, defs[Vesk::ids()[Role::Osc1EchoDelay]].minValue);
    for (double sr : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        check(sr, lows, "all at their minimum");
        check(sr, highs, "all at their maximum");
        check(sr, fastest, "all at their maximum, shortest echo");
    }
}

TEST_F(EngineChainsTest, SkippingKnownSilenceGivesTheSameBits)
{
    // The ensemble passes silence without running its lattices once every line is empty,
    // a reverb that has only had silence since prepare is not run on more of it, and the
    // blockers, phaser, tone filters, echo, chorus and output stage pass +0 through states
    // at +0 without running. Each
    // passage here holds silences long enough for both, a reverb setting moved during one
    // (its gain ramps run while nothing is run), negative zeros, and sound on both engines
    // after them, or on one engine while the other is silent, from the start or after both
    // played (each engine's blocker and the S3 phaser skip on their own); the output with
    // the skips must be the output without them.
    struct Segment
    {
        int samples; bool s3Sound; bool pluckSound; float s3Reverb; float pluckReverb;
        bool negativeZeros = true; // in a silent engine's input
    };
    const std::vector<std::vector<Segment>> passages {
        { { 30000, false, false, 0.0f, 1.0f }, { 6000, true, true, 0.0f, 1.0f }, { 26000, false, false, 0.0f, 1.0f },
          { 6000, true, true, 0.0f, 1.0f } },
        { { 200, false, false, 0.0f, 1.0f }, { 600, false, false, 5.0f, -5.0f }, { 20000, false, false, -5.0f, 5.0f },
          { 4000, true, true, 2.0f, 3.0f } },
        { { 4000, true, true, -5.0f, -5.0f }, { 40000, false, false, -5.0f, -5.0f }, { 3000, true, true, 5.0f, 5.0f } },
        { { 20000, false, true, 0.0f, 1.0f, false }, { 3000, true, true, 0.0f, 1.0f },
          { 30000, false, true, 0.0f, 1.0f, false }, { 2000, false, true, 0.0f, 1.0f } },
        { { 20000, true, false, 0.0f, 1.0f, false }, { 3000, true, true, 0.0f, 1.0f },
          { 30000, true, false, 0.0f, 1.0f, false } },
    };
    for (size_t k = 0; k < passages.size(); ++k)
    {
        std::vector<Stereo> outs;
        for (bool skip : { true, false })
        {
            auto p = std::make_unique<VeskProcessor>();
            prepare(48000.0, *p);
            set(*p, Role::Osc1EnsembleAmt, 10.0f);
            set(*p, Role::Osc1PhaseAmt, 10.0f);
            set(*p, Role::Osc1EchoAmt, 5.0f);
            set(*p, Role::Osc2ChorusOn, 10.0f);
            p->skipSilentEffects = skip;
            Stereo out;
            uint32_t seed = 7;
            for (const Segment& segment : passages[k])
            {
                set(*p, Role::Osc1RvbAmt, segment.s3Reverb);
                set(*p, Role::Osc2Rvb_Mix, segment.pluckReverb);
                auto s3 = segment.s3Sound ? noise(segment.samples, seed++) : silence(segment.samples);
                auto pluck = segment.pluckSound ? noise(segment.samples, seed++) : silence(segment.samples);
                for (size_t i = 0; segment.negativeZeros && i < s3.size(); i += 3)
                {
                    if (! segment.s3Sound)
                        s3[i] = -0.0f;
                    if (! segment.pluckSound)
                        pluck[i] = -0.0f;
                }
                const auto part = run(*p, s3, pluck, 64);
                out.left.insert(out.left.end(), part.left.begin(), part.left.end());
                out.right.insert(out.right.end(), part.right.begin(), part.right.end());
            }
            outs.push_back(std::move(out));
        }
        ASSERT_EQ(outs[0].left.size(), outs[1].left.size());
        EXPECT_EQ(0, std::memcmp(outs[0].left.data(), outs[1].left.data(), outs[0].left.size() * sizeof(float))) << k;
        EXPECT_EQ(0, std::memcmp(outs[0].right.data(), outs[1].right.data(), outs[0].right.size() * sizeof(float))) << k;
    }
}

TEST_F(EngineChainsTest, WideChainLoopsGiveTheSameBitsAsThePortableOnesOnEveryTarget)
{
    // Quiet to far past the tanh's flat top, trims that leave the output small or drive
    // it into the ceiling, and block lengths that leave remainders; engine inputs beyond the
    // guard's +-50 and, here and there, infinite or NaN (the guard's selects).
    struct Case { float level; float trim; int block; bool nonFinite = false; };
    for (int64_t target : VeskTest::dispatchTargets())
    for (const Case c : { Case { 0.01f, 2.0f, 64 }, Case { 3.0f, 2.0f, 7 }, Case { 40.0f, 20.0f, 333 }, Case { 0.5f, 1.0f, 1 },
                          Case { 90.0f, 1.0f, 64, true }, Case { 90.0f, 1.0f, 13, true } })
    {
        VeskTest::ForcedTarget forced(target);
        SCOPED_TRACE(VeskTest::targetName(target));
        auto s3 = noise(6000, 31), pluck = noise(6000, 32);
        for (size_t i = 0; i < s3.size(); ++i)
        {
            s3[i] *= c.level;
            pluck[i] *= c.level;
        }
        const float odd[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN() };
        for (size_t i = 5; c.nonFinite && i < s3.size(); i += 97)
        {
            s3[i] = odd[i % 3];
            pluck[i + 1] = odd[(i + 1) % 3];
        }
        std::vector<Stereo> outs;
        for (bool wide : { false, true })
        {
            auto p = std::make_unique<VeskProcessor>();
            prepare(48000.0, *p);
            set(*p, Role::Osc2ChorusOn, 10.0f);
            p->currentTrim = c.trim;
            p->chainsWide = wide;
            outs.push_back(run(*p, s3, pluck, c.block));
        }
        EXPECT_EQ(0, std::memcmp(outs[0].left.data(), outs[1].left.data(), outs[0].left.size() * sizeof(float))) << c.level;
        EXPECT_EQ(0, std::memcmp(outs[0].right.data(), outs[1].right.data(), outs[0].right.size() * sizeof(float))) << c.level;
    }
}
