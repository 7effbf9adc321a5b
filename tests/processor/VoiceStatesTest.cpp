/*
 * Checks how the processor turns parameters into the per-block state of its two engines, and what
 * it writes into the eleven modulation channels that those states point into. The tests set
 * parameters, have updateStates derive the state for a sample rate, fill the buffers, then compare
 * fields or samples with values worked out separately. Phases, noise seed and pink filter states
 * live in proc->modulation and carry over from one fill to the next, so a result depends on the
 * fills before it. Tables of cases drive most tests, and the later ones compare bits, not
 * closeness.
 */
#include "ProcessorFixture.h"
#include "support/HwyTargets.h"
#include "dsp/Silence.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace
{
using namespace Vesk::Role;

// Modulation buffer channels: V1, L1..L6, N1, V2, X, H.
constexpr int chV1 = 0, chL1 = 1, chN1 = 7, chV2 = 8, chX = 9, chH = 10;

// Sum of Kellet's coefficients that a first white sample meets with all states at 0.
constexpr double pinkFirstGain = 0.0555179 + 0.0750759 + 0.153852 + 0.3104856 + 0.5329522 - 0.016898 + 0.5362;

// Largest pink output that white samples in [-1, 1] can drive the filter to: each pole
// stage at most |c| / (1 - |a|), plus the direct and delayed paths.
constexpr float pinkBound = (float) (0.0555179 / (1 - 0.99886) + 0.0750759 / (1 - 0.99332) + 0.153852 / (1 - 0.969)
                                     + 0.3104856 / (1 - 0.8665) + 0.5329522 / (1 - 0.55) + 0.016898 / (1 - 0.7616)
                                     + 0.115926 + 0.5362);
} // namespace

class VoiceStatesTest : public ProcessorTest
{
protected:
    // The role is a slot number that ids() turns into a parameter row; the tests that write
    // rawValues directly go through the same lookup.
    void set(int role, float value) { setLive(Vesk::ids()[role], value); }

    // Modulation buffers of n samples at sample rate sr.
    void fill(int n, double sr = 44100.0)
    {
        // The order matters: the scratch needs room for n samples before anything is written, and
        // fillModulationBuffers is given no sample rate, so it depends on updateStates having
        // taken in sr and the current parameters.
        proc->ensureScratch(n);
        proc->updateStates(sr);
        proc->fillModulationBuffers(n);
    }

    // Asks modScratch for the pointer at each call, so it stays right if a larger ensureScratch
    // moves the storage. Don't keep the result across fills.
    const float* channel(int ch) const { return proc->modScratch.getReadPointer(ch); }
};

// One processor serves all rows, so values set by earlier rows stay in force. That works as long
// as a getter's field depends on its own row's parameter and on others left at their defaults. The
// detune rows, for instance, need Osc2FineDetune at 0, because both settings add into noteDetune.
TEST_F(VoiceStatesTest, ParametersMapToStateFields)
{
    using Get = std::function<float(const VeskProcessor&)>;
    struct Case
    {
        int role;
        float value; // host parameter value: bank units, or a choice index
        double sr;
        Get field;
        float want;
    };
    // The getters turn ints and switches into floats, so that one table and one EXPECT_NEAR can
    // check them all.
    const Get pluckWave = [](const VeskProcessor& p) { return (float) p.pluckState.waveType; };
    // noteDetune is held in octaves; times 12 gives semitones. A parameter value of 0.042 is 0.504
    // semitones, which rounds to 1.
    const Get detune = [](const VeskProcessor& p) { return p.pluckState.noteDetune * 12.0f; };
    // The parameter is in milliseconds and the state in samples: 200 ms at 48000 Hz gives 200 * 48
    // = 9600.
    const Get delay = [](const VeskProcessor& p) { return (float) p.pluckState.envelopeDelaySamples; };
    const Get preOn = [](const VeskProcessor& p) { return p.pluckState.preFilterActive ? 1.0f : 0.0f; };
    // The choice index 0..4 is centred on 2, so index 0 means two octaves down and index 4 two up.
    const Get octave = [](const VeskProcessor& p) { return p.s3State.octave; };
    const Get s3Wave = [](const VeskProcessor& p) { return (float) p.s3State.waveType; };
    const Get base = [](const VeskProcessor& p) { return p.pluckState.basePitch; };
    // The mono switches are on below 5, the retrigger switches at 5 and above. The 4.99 and 5.0
    // rows pin down which side the threshold itself belongs to.
    const Get s3Mono = [](const VeskProcessor& p) { return p.s3Mono ? 1.0f : 0.0f; };
    const Get pluckMono = [](const VeskProcessor& p) { return p.pluckMono ? 1.0f : 0.0f; };
    const Get s3Retrig = [](const VeskProcessor& p) { return p.s3Retrigger ? 1.0f : 0.0f; };
    const Get pluckRetrig = [](const VeskProcessor& p) { return p.pluckRetrigger ? 1.0f : 0.0f; };
    const Get inverted = [](const VeskProcessor& p) { return p.pluckState.harmonicsKeyTrackInverted ? 1.0f : 0.0f; };
    const Get trackShape = [](const VeskProcessor& p) { return (float) p.pluckState.postFilterTrackShape; };
    const Get attack = [](const VeskProcessor& p) { return p.s3State.attack; };
    // This getter checks the rate handed to updateStates, not a parameter; the attack value in its
    // row is there just to fill the column.
    const Get rate = [](const VeskProcessor& p) { return (float) p.pluckState.sampleRate; };

    const Case cases[] = {
        { Osc2WaveType, 1.0f, 44100.0, pluckWave, 1.0f },
        { Osc2WaveType, 4.0f, 44100.0, pluckWave, 3.0f }, // Pulse plays the triangle
        { Osc2WaveType, 5.0f, 44100.0, pluckWave, 3.0f }, // White Noise
        { Osc2WaveType, 6.0f, 44100.0, pluckWave, 3.0f }, // Pink Noise
        { Osc1WaveType, 10.0f, 44100.0, s3Wave, 10.0f },
        { Osc2NoteDetune, 0.04f, 44100.0, detune, 0.0f }, // 0.48 semitones rounds down
        { Osc2NoteDetune, 0.042f, 44100.0, detune, 1.0f },
        { Osc2NoteDetune, -0.042f, 44100.0, detune, -1.0f },
        { Osc2EnvelopeDelay, 200.0f, 48000.0, delay, 9600.0f },
        { Osc2EnvelopeDelay, 0.0f, 48000.0, delay, 0.0f },
        { Osc2EnvelopeDelay, 10.0f, 44100.0, delay, 441.0f },
        { Osc2PreFltOn, 0.0f, 44100.0, preOn, 1.0f }, // lit below 5
        { Osc2PreFltOn, 4.99f, 44100.0, preOn, 1.0f },
        { Osc2PreFltOn, 5.0f, 44100.0, preOn, 0.0f },
        { Osc2PreFltOn, 10.0f, 44100.0, preOn, 0.0f },
        { Osc1Octave, 0.0f, 44100.0, octave, -2.0f },
        { Osc1Octave, 4.0f, 44100.0, octave, 2.0f },
        { Osc2BasePitch, -0.74f, 44100.0, base, -1.0f },
        { Osc2BasePitch, 0.5f, 44100.0, base, 1.0f }, // halves away from zero
        { Osc2BasePitch, -0.5f, 44100.0, base, -1.0f },
        { Osc2BasePitch, 0.4f, 44100.0, base, 0.0f },
        { Osc1MonoPoly, 4.99f, 44100.0, s3Mono, 1.0f },
        { Osc1MonoPoly, 5.0f, 44100.0, s3Mono, 0.0f },
        { Osc2Mono, 0.0f, 44100.0, pluckMono, 1.0f },
        { Osc2Mono, 10.0f, 44100.0, pluckMono, 0.0f },
        { Osc1MonoRetrigger, 5.0f, 44100.0, s3Retrig, 1.0f },
        { Osc1MonoRetrigger, 4.99f, 44100.0, s3Retrig, 0.0f },
        { Osc2Retrigger, 10.0f, 44100.0, pluckRetrig, 1.0f },
        { Osc2Retrigger, 0.0f, 44100.0, pluckRetrig, 0.0f },
        { Osc2HarmonicsKeyTrackReverse, 1.0f, 44100.0, inverted, 1.0f },
        { Osc2HarmonicsKeyTrackReverse, 0.0f, 44100.0, inverted, 0.0f },
        { Osc2PostFltTrackShape, 1.0f, 44100.0, trackShape, 1.0f },
        { Osc1Attack, 7.25f, 44100.0, attack, 7.25f },
        { Osc1Attack, 0.0f, 96000.0, rate, 96000.0f },
    };
    for (const auto& c : cases)
    {
        set(c.role, c.value);
        proc->updateStates(c.sr);
        EXPECT_NEAR(c.field(*proc), c.want, 1e-5f) << "role " << c.role << " value " << c.value;
    }
}

// The coarse part is rounded to whole semitones before the fine part is added: -0.042 * 12 =
// -0.504 becomes -1 semitone, or -1/12 octave, and the 0.05 octave on top stays unrounded, giving
// about -0.0333.
TEST_F(VoiceStatesTest, FineDetuneAddsToWholeSemitones)
{
    set(Osc2NoteDetune, -0.042f);
    set(Osc2FineDetune, 0.05f);
    proc->updateStates(44100.0);
    EXPECT_NEAR(proc->pluckState.noteDetune, -1.0f / 12.0f + 0.05f, 1e-5f);
}

TEST_F(VoiceStatesTest, ArpSettingsAreRefreshed)
{
    set(arp2 + arpDirection, 3.0f);
    set(arp2 + arpLatch, 1.0f);
    // Arpeggiator settings are copied by the same call as the voice states; index 1 belongs to the
    // arp2 slots.
    proc->updateStates(44100.0);
    EXPECT_EQ(proc->arpSettings[1].direction, 3);
    EXPECT_TRUE(proc->arpSettings[1].latch);
}

TEST_F(VoiceStatesTest, PitchWheelBendsByTheRoundedRange)
{
    set(Osc1BendRange, 2.28f); // 2 semitones
    set(Osc2BendRange, 2.5f);  // halves round up: 3 semitones
    // Unlike the tests that call updateStates themselves, this one goes through processBlock,
    // which has to be prepared first.
    proc->prepareToPlay(44100.0, 64);

    struct Case
    {
        int wheel;
        float s3, pluck; // octaves
    };
    // The bend is (wheel - 8192) / 8192 times the rounded range, in octaves. The wheel has one
    // step less above centre than below, so the top reaches 8191/8192 of the range while 0 reaches
    // all of it. Wheel 4096 is half way down: -0.5 * 3 semitones = -1.5 / 12 octaves for Pluck.
    const Case cases[] = {
        { 16383, 2.0f * (8191.0f / 8192.0f) / 12.0f, 3.0f * (8191.0f / 8192.0f) / 12.0f },
        { 0, -2.0f / 12.0f, -3.0f / 12.0f },
        { 8192, 0.0f, 0.0f },
        { 4096, -1.0f / 12.0f, -1.5f / 12.0f },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        // The message comes on channel 5 and in mid-block, yet both engines must have taken the
        // bend by the end of the block.
        midi.addEvent(juce::MidiMessage::pitchWheel(5, c.wheel), 10);
        proc->processBlock(buffer, midi);
        EXPECT_FLOAT_EQ(proc->s3State.pitchBend, c.s3) << c.wheel;
        EXPECT_FLOAT_EQ(proc->pluckState.pitchBend, c.pluck) << c.wheel;

        // The bend holds through blocks without wheel messages.
        juce::MidiBuffer none;
        proc->processBlock(buffer, none);
        EXPECT_FLOAT_EQ(proc->s3State.pitchBend, c.s3) << c.wheel;
    }
}

TEST_F(VoiceStatesTest, ModulationBuffersAreBoundedAndHungIntoTheStates)
{
    // Everything at its fastest and deepest.
    set(Osc1VibAmt, 0.04f);
    set(Osc1VibRate, -1.0f);
    set(Osc2VibAmt, 0.09f);
    set(Osc2VibRate, -1.0f);
    set(Osc2AliasAmt, 9.0f);
    set(Osc2HarmonicsPitch, 10.0f);
    set(Osc1WaveMovement, -2.0f);

    for (double sr : { 8000.0, 44100.0, 192000.0 })
    {
        // The movement setting of -2 gives 440 * 2^-7 = 3.4375 Hz, and the slowest LFO runs at
        // 0.58 of that, about 1.99 Hz. A much shorter block might miss its peak and fail the lower
        // limit below.
        const int n = (int) sr; // a whole second: two cycles of the slowest detune LFO
        fill(n, sr);
        // The states hold pointers into the scratch, not copies. As n grows from 8000 to 192000
        // the storage may move, so the pointers have to be right again after each fill.
        EXPECT_EQ(proc->s3State.vibrato, channel(chV1));
        EXPECT_EQ(proc->s3State.noise, channel(chN1));
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(proc->s3State.detuneLfo[(size_t) k], channel(chL1 + k));
        EXPECT_EQ(proc->pluckState.vibrato, channel(chV2));
        EXPECT_EQ(proc->pluckState.exciter, channel(chX));
        EXPECT_EQ(proc->pluckState.harmonicsLfo, channel(chH));

        struct Bound
        {
            int ch;
            float limit;
        };
        // The vibratos swing by half their amount, 0.04 giving 0.02. pinkBound is about 69.1, so
        // the noise limit is about 7.6. The exciter is half the sum of its scaled pink noise and a
        // sine of depth 5.
        const Bound bounds[] = { { chV1, 0.02f },     { chV2, 0.045f },
                                 { chH, 5.0f },       { chL1, 5.0f },
                                 { chL1 + 5, 5.0f },  { chN1, 0.11f * pinkBound },
                                 { chX, 0.5f * (2.5f * 5.0f * 0.11f * pinkBound + 5.0f) } };
        for (const auto& b : bounds)
        {
            float peak = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE(std::isfinite(channel(b.ch)[i])) << b.ch;
                peak = std::max(peak, std::abs(channel(b.ch)[i]));
            }
            EXPECT_LE(peak, b.limit * 1.0001f) << "channel " << b.ch << " sr " << sr;
            // The lower limit catches buffers that are silent or too shallow. A sine must come
            // within 1% of its depth, but the noise bound needs a worst-case run of white samples
            // that random draws hardly give, so 5% is enough there.
            EXPECT_GT(peak, b.limit * (b.ch == chN1 || b.ch == chX ? 0.05f : 0.99f)) << "channel " << b.ch << " sr " << sr;
        }

        // The phases stay cycles in [0, 1) even where a sine runs faster than the rate.
        const auto& m = proc->modulation;
        // At 8 kHz the harmonics sine runs at 14080 Hz, 1.76 cycles a sample. From phase 0.5 that
        // leads to 2.26, where taking off a single cycle would leave 1.26, so the wrap must remove
        // all whole cycles.
        for (float p : { m.vibrato1Phase, m.vibrato2Phase, m.aliasPhase, m.harmonicsPhase, m.detunePhases[0], m.detunePhases[5] })
        {
            EXPECT_GE(p, 0.0f);
            EXPECT_LT(p, 1.0f);
        }
    }
}

TEST_F(VoiceStatesTest, SinesRunAtTheirRates)
{
    set(Osc1VibAmt, 0.04f);
    set(Osc1VibRate, -2.0f);     // 440 * 2^-7 = 3.4375 Hz
    set(Osc2HarmonicsPitch, 3.0f); // 110 Hz
    set(Osc1WaveMovement, -5.0f);  // 0.4296875 Hz, times 0.58 .. 1.42
    const double sr = 48000.0;
    fill(4000, sr);

    const double twoPi = 6.283185307179586;
    // The six LFO ratios lie in pairs around 1: 0.14, 0.28 and 0.42 to either side.
    const double ratios[6] = { 0.58, 0.72, 0.86, 1.14, 1.28, 1.42 };
    // Sample i is the sine at i steps from phase 0, so sample 0 is taken before the first step.
    // The late indices show rounding built up in the float phases, which is why the tolerances
    // differ with depth and speed.
    for (int i : { 0, 1, 777, 3999 })
    {
        EXPECT_NEAR(channel(chV1)[i], 0.02 * std::sin(twoPi * 3.4375 * i / sr), 1e-5) << i;
        EXPECT_NEAR(channel(chH)[i], 5.0 * std::sin(twoPi * 110.0 * i / sr), 2e-3) << i;
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(channel(chL1 + k)[i], 5.0 * std::sin(twoPi * ratios[k] * 0.4296875 * i / sr), 1e-4) << k << " " << i;
    }
}

TEST_F(VoiceStatesTest, PhaseAnglesAreThoseOfTheStepByStepPhases)
{
    // Before the sines the buffers hold 2 pi times each phase, stepped as ph = wrap(ph + step)
    // one sample after another: every shortcut through whole runs must give those bits.
    // Slow phases that stay in one binade over a block (and a block of 4096), phases that
    // cross into the next binade or wrap within the block, a phase at 0, steps beyond a
    // binade, and block lengths on both sides of a run.
    struct Case { float start; float rate; int block; };
    // At 48 kHz a rate of -8 steps about 1.1e-6, so 4096 samples from 0.3 end near 0.3046, still
    // within 0.25..0.5. At -3 the step is about 3.6e-5: 0.4999 passes 0.5 and 0.9999 wraps, both
    // at the third step. Rate 9 steps about 0.147 and wraps several times in a block.
    const Case cases[] {
        { 0.3f, -8.0f, 64 },   { 0.3f, -8.0f, 4096 }, { 0.4999f, -3.0f, 64 }, { 0.9999f, -3.0f, 64 },
        { 0.0f, -6.0f, 64 },   { 0.7f, 9.0f, 64 },    { 0.6f, -8.0f, 17 },    { 0.6f, -8.0f, 16 },
        { 0.6f, -8.0f, 7 },    { 1e-30f, -9.0f, 100 }, { 0.125f, -1.0f, 333 }, { 0.2499999f, -10.0f, 64 },
    };
    const float twoPi = 6.283185307179586f;
    const double sr = 48000.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.start << " rate " << c.rate << " block " << c.block);
        proc = std::make_unique<VeskProcessor>();
        // All four sines get the same rate and start phase, so one expected buffer serves four
        // channels. The float is stored directly because the step below is computed from the same
        // c.rate and must match to the bit.
        for (int role : { Osc1VibRate, Osc2VibRate, Osc2AliasAmt, Osc2HarmonicsPitch })
            proc->rawValues[(size_t) Vesk::ids()[role]]->store(c.rate);
        auto& m = proc->modulation;
        m.vibrato1Phase = m.vibrato2Phase = m.aliasPhase = m.harmonicsPhase = c.start;
        proc->ensureScratch(c.block);
        proc->updateStates(sr);
        proc->startModulationBuffers(c.block); // the angles, no sines yet

        // Kept in float throughout: a step worked out in double could round differently and break
        // the bit comparison.
        const float step = 440.0f * std::exp2(c.rate - 5.0f) / (float) sr;
        std::vector<float> expected((size_t) c.block);
        float p = c.start;
        for (float& angle : expected)
        {
            angle = twoPi * p;
            p += step;
            p = p >= 1.0f ? p - std::floor(p) : p;
        }
        for (int ch : { chV1, chV2, chX, chH })
            EXPECT_EQ(0, std::memcmp(expected.data(), channel(ch), expected.size() * sizeof(float))) << "channel " << ch;
        // After the loop p is the wrapped phase of the sample following the block, which is where
        // the next block has to start.
        for (float after : { m.vibrato1Phase, m.vibrato2Phase, m.aliasPhase, m.harmonicsPhase })
            EXPECT_EQ(Vesk::bitsOf(p), Vesk::bitsOf(after));
    }
}

TEST_F(VoiceStatesTest, NoiseComesFromTheDrand48Generator)
{
    const uint64_t seed = 0x1234ABCD5678ULL;
    proc->modulation.noiseSeed = seed;
    fill(1);

    // The same generator in the C library gives the two white samples of the first step.
    unsigned short xsubi[3] = { (unsigned short) (seed & 0xffff), (unsigned short) ((seed >> 16) & 0xffff),
                                (unsigned short) ((seed >> 32) & 0xffff) };
    // erand48 advances xsubi in place, so the second call yields the next draw. The first goes to
    // the S3 noise and the second to the exciter. Both pink filters start from zero states, hence
    // the same first gain.
    const double w1 = 2.0 * erand48(xsubi) - 1.0;
    const double w2 = 2.0 * erand48(xsubi) - 1.0;
    EXPECT_NEAR(channel(chN1)[0], 0.11 * pinkFirstGain * w1, 1e-6);
    // The alias sine starts at phase 0, so the exciter's first sample is its noise part.
    EXPECT_NEAR(channel(chX)[0], 0.5 * 2.5 * 5.0 * 0.11 * pinkFirstGain * w2, 1e-6);
}

TEST_F(VoiceStatesTest, BlocksContinueWithoutAJump)
{
    set(Osc1VibAmt, 0.03f);
    set(Osc2VibAmt, 0.05f);
    auto other = std::make_unique<VeskProcessor>();
    for (int row = 0; row < Vesk::numParams; ++row)
        other->rawValues[(size_t) row]->store(proc->rawValues[(size_t) row]->load());
    // Copied before the fill below moves the phases, seed and filter states on; afterwards the two
    // processors would no longer start from the same point.
    other->modulation = proc->modulation;

    // One block of 300 here against blocks of 1, 31 and 268 there.
    fill(300);
    std::vector<std::vector<float>> whole;
    for (int ch = 0; ch < 11; ++ch)
        whole.emplace_back(channel(ch), channel(ch) + 300);

    other->ensureScratch(300);
    int at = 0;
    for (int len : { 1, 31, 268 })
    {
        other->updateStates(44100.0);
        const float phaseBefore = other->modulation.vibrato1Phase;
        other->fillModulationBuffers(len);
        if (len == 1)
        {
            // The same pitch formula as for the other sines: 440 Hz at a setting of 5, an octave
            // per unit. The plain sum leaves out the wrap, which holds while the phase is well
            // below 1.
            const float step = 440.0f * std::exp2(proc->param(Osc1VibRate) - 5.0f) / 44100.0f;
            EXPECT_FLOAT_EQ(other->modulation.vibrato1Phase, phaseBefore + step);
        }
        // Each fill writes from the start of its channels, so sample i of this block belongs at at
        // + i in the whole one.
        for (int ch = 0; ch < 11; ++ch)
            for (int i = 0; i < len; ++i)
                ASSERT_EQ(other->modScratch.getSample(ch, i), whole[(size_t) ch][(size_t) (at + i)]) << ch << " " << at + i;
        at += len;
    }
}

TEST_F(VoiceStatesTest, WideLoopsGiveTheSameBitsAsThePortableOnesOnEveryTarget)
{
    // Slow and fast rates (the fastest wrap by more than a cycle at 8 kHz), block lengths
    // that leave remainders, the generators carried on across blocks, and vibratos of no
    // depth (their zeros keep the signs of the sines, a depth of -0 flips them).
    struct Case
    {
        double sr; float vibRate; float wave; float alias; float harmonics; std::vector<int> blocks;
        float vib1 = 0.04f, vib2 = 0.09f;
    };
    const Case cases[] {
        { 44100.0, -8.0f, -9.0f, 0.0f, 2.0f, { 64, 64, 64 } },
        { 8000.0, -1.0f, -2.0f, 9.0f, 10.0f, { 1, 7, 200, 3 } },
        { 192000.0, -4.0f, -5.0f, 5.0f, 6.0f, { 4096, 33 } },
        { 8000.0, 1.0f, -2.0f, 9.0f, 10.0f, { 4096, 5 }, 0.0f, -0.0f },
        { 48000.0, -4.0f, -5.0f, 5.0f, 6.0f, { 64, 64 }, -0.0f, 0.0f },
    };
    for (int64_t target : VeskTest::dispatchTargets())
    for (const Case& c : cases)
    {
        // Lives to the end of the iteration, so both processors are built and run under the same
        // target.
        VeskTest::ForcedTarget forced(target);
        SCOPED_TRACE(VeskTest::targetName(target));
        proc = std::make_unique<VeskProcessor>();
        auto wide = std::make_unique<VeskProcessor>();
        for (auto* p : { proc.get(), wide.get() })
        {
            p->rawValues[(size_t) Vesk::ids()[Osc1VibAmt]]->store(c.vib1);
            p->rawValues[(size_t) Vesk::ids()[Osc2VibAmt]]->store(c.vib2);
            p->rawValues[(size_t) Vesk::ids()[Osc1VibRate]]->store(c.vibRate);
            // Half a unit away from the first vibrato, so that mixing up the two vibrato channels
            // would show.
            p->rawValues[(size_t) Vesk::ids()[Osc2VibRate]]->store(c.vibRate + 0.5f);
            p->rawValues[(size_t) Vesk::ids()[Osc1WaveMovement]]->store(c.wave);
            p->rawValues[(size_t) Vesk::ids()[Osc2AliasAmt]]->store(c.alias);
            p->rawValues[(size_t) Vesk::ids()[Osc2HarmonicsPitch]]->store(c.harmonics);
            p->modulation.noiseSeed = 0x9876543210ULL;
            // Start phases just below 1 make a wrap come early, even in the short blocks.
            p->modulation.vibrato1Phase = 0.9999f;
            p->modulation.detunePhases = { 0.0f, 0.25f, 0.5f, 0.75f, 0.999f, 0.1f };
        }
        proc->modulationWide = false;
        wide->modulationWide = true;
        for (int n : c.blocks)
        {
            for (auto* p : { proc.get(), wide.get() })
            {
                p->ensureScratch(n);
                p->updateStates(c.sr);
                p->fillModulationBuffers(n);
            }
            // memcmp rather than a float comparison, since 0 and -0 compare equal as floats and
            // the cases without vibrato depth are about just that sign.
            for (int ch = 0; ch <= chH; ++ch)
                ASSERT_EQ(0, std::memcmp(proc->modScratch.getReadPointer(ch), wide->modScratch.getReadPointer(ch),
                                         (size_t) n * sizeof(float)))
                    << "channel " << ch << " sr " << c.sr << " block " << n;
        }
        const auto& a = proc->modulation;
        const auto& b = wide->modulation;
        // Equal samples don't prove equal carry-over: a loop that left the generator, filters or
        // phases in another state after its last block would differ only in the next one.
        EXPECT_EQ(a.noiseSeed, b.noiseSeed);
        EXPECT_EQ(a.pink, b.pink);
        EXPECT_EQ(a.detunePhases, b.detunePhases);
        EXPECT_EQ(a.aliasPhase, b.aliasPhase);
        // The wide path must also hang its buffers into the states; one detune LFO and the exciter
        // stand for the rest.
        EXPECT_EQ(wide->s3State.detuneLfo[3], wide->modScratch.getReadPointer(chL1 + 3));
        EXPECT_EQ(wide->pluckState.exciter, wide->modScratch.getReadPointer(chX));
    }
}
