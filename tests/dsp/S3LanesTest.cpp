/*
 * Runs the side-by-side voice kernels and their portable counterparts on the same data and
 * compares the results down to the bit. A typical test forces one dispatch target, fills a block,
 * copies it before either kernel runs because they work in place, then compares the outputs and
 * the state left behind. The row-filling test has no second kernel and works out the expected
 * products itself. The last test drives two equal sets of voices with the same notes, one through
 * renderAll and one voice by voice, and compares sound and final state. Seeds are fixed, so a
 * failure repeats.
 */
#include "dsp/S3EnvelopeLanes.h"
#include "dsp/S3NoiseLanes.h"
#include "dsp/S3Oscillators.h"
#include "dsp/S3Voice.h"
#include "support/HwyTargets.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace
{
using Vesk::Envelope;
using Vesk::S3State;
using Vesk::S3Voice;
namespace Env = Vesk::S3EnvelopeLanes;
namespace Noise = Vesk::S3NoiseLanes;

// Bitwise equality (signed zeros count); any NaN matches any NaN.
bool same(float a, float b)
{
    // Plain == would not do: it calls 0.0f and -0.0f equal and a NaN unequal to itself. The
    // payload of a NaN is left out of the comparison.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// A linear congruential step that advances the caller's seed in place and returns its upper 24
// bits, 0 to 16777215. The sequence depends on the starting seed alone, so adding or removing a
// draw shifts all the values drawn after it.
uint32_t nextRandom(uint32_t& seed)
{
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped; the 24
    // left also fit a float exactly.
    return seed >> 8;
}

// Spreads one draw evenly from low towards high by dividing by 2^24. With -0.4 and 0.4 a draw of
// 8388608 is half the range, 0.4, and gives 0.
float randomIn(uint32_t& seed, float low, float high)
{
    // The product is formed before the division; dividing by a power of two adds no rounding error
    // at these sizes.
    return low + (high - low) * (float) nextRandom(seed) / 16777216.0f;
}

// Serves both as an input value under test and as filler for places a kernel must not let into its
// results.
const float qnan = std::numeric_limits<float>::quiet_NaN();
} // namespace

// Each lane one voice's envelope and gain slew, in every stage and across each change of
// stage, against Envelope itself, on every dispatch target.
TEST(S3EnvelopeLanes, EveryTargetStepsEachLaneAsEnvelopeDoes)
{
    // Where one voice's envelope and gain slew stand before the block. The text in what is printed
    // with a failure, so it has to tell the row from the others.
    struct Lane
    {
        const char* what;
        // Held as a plain integer so that a row can carry a value that is no Envelope stage, such
        // as the 7 below.
        int32_t stage;
        float level, attackStep, decayCoef, releaseCoef, sustain, gain, gainStep, gainTarget;
    };
    // Twenty starting points, one per voice. Some sit right on a boundary: 0.75 + 0.25 and 0.5 + 2
    // * 0.25 are exact in binary, so those rows reach 1 without rounding and tell a "less than"
    // from a "less or equal" in a kernel.
    const Lane lanes[] = {
        { "attack reaches 1", Envelope::attack, 0.9f, 0.011f, 0.999f, 0.99f, 0.5f, 1.0f, 0.0f, 1.0f },
        { "attack in one step", Envelope::attack, 0.0f, 1.0f, 0.9f, 0.99f, 0.3f, 0.7f, 0.0f, 0.7f },
        { "decay reaches sustain", Envelope::decay, 0.52f, 0.0f, 0.8f, 0.99f, 0.5f, 1.0f, 0.0f, 1.0f },
        { "decay to zero sustain ends", Envelope::decay, 0.004f, 0.0f, 0.7f, 0.99f, 0.0f, 1.0f, 0.0f, 1.0f },
        { "long decay", Envelope::decay, 1.0f, 0.0f, 0.9999f, 0.99f, 0.3f, 0.5f, 0.0f, 0.5f },
        { "sustain", Envelope::sustain, 0.3f, 0.0f, 0.99f, 0.99f, 0.3f, 0.9f, 0.0f, 0.9f },
        { "release ends", Envelope::release, 0.0003f, 0.0f, 0.99f, 0.9f, 0.3f, 1.0f, 0.0f, 1.0f },
        { "release goes on", Envelope::release, 0.8f, 0.0f, 0.99f, 0.999f, 0.3f, 1.0f, 0.0f, 1.0f },
        { "idle: one sample", Envelope::idle, 0.0f, 0.0f, 0.99f, 0.99f, 0.3f, 1.0f, 0.0f, 1.0f },
        { "gain slews up", Envelope::sustain, 0.5f, 0.0f, 0.99f, 0.99f, 0.5f, 0.2f, 0.05f, 0.9f },
        { "gain slews down", Envelope::decay, 0.9f, 0.0f, 0.99f, 0.99f, 0.5f, 1.0f, -0.07f, 0.3f },
        { "gain step NaN", Envelope::sustain, 0.5f, 0.0f, 0.99f, 0.99f, 0.5f, 0.2f, qnan, 0.9f },
        { "NaN level in decay", Envelope::decay, qnan, 0.0f, 0.99f, 0.99f, 0.5f, 1.0f, 0.0f, 1.0f },
        { "unknown stage stays", 7, 0.25f, 0.1f, 0.99f, 0.99f, 0.5f, 1.0f, 0.0f, 1.0f },
        { "attack with release ahead", Envelope::attack, 0.5f, 0.2f, 0.5f, 0.5f, 0.0f, 1.0f, 0.02f, 1.1f },
        { "slow attack", Envelope::attack, 0.0f, 0.001f, 0.99f, 0.99f, 0.5f, 1.0f, 0.0f, 1.0f },
        // On the edges of the stage changes: exactly 1, just inside the decay's and the
        // release's end.
        { "attack lands on 1", Envelope::attack, 0.75f, 0.25f, 0.99f, 0.99f, 0.5f, 1.0f, 0.0f, 1.0f },
        { "decay ends at the edge", Envelope::decay, 0.50101f, 0.0f, 0.5f, 0.99f, 0.5f, 1.0f, 0.0f, 1.0f },
        { "release ends at the edge", Envelope::release, 0.000401f, 0.0f, 0.99f, 0.5f, 0.3f, 1.0f, 0.0f, 1.0f },
        { "gain reaches its target exactly", Envelope::sustain, 0.5f, 0.0f, 0.99f, 0.99f, 0.5f, 0.5f, 0.25f, 1.0f },
    };
    // With 20 rows and at most 16 lanes, one run cannot hold the table. Rotation 0 takes rows 0 to
    // 15 and rotation 8 takes rows 8 to 19 and then 0 to 3. These two rotations cover a table of
    // up to 24 rows; a longer one needs another rotation.
    constexpr int numLanes = (int) std::size(lanes);

    // The lane counts mix full and partial vectors, so the handling of leftover lanes is exercised
    // along with the main path.
    for (int64_t target : VeskTest::dispatchTargets())
        for (int used : { 1, 3, 8, 11, 16 })
            for (int count : { 1, 5, 16, 32 })
                for (int rotate : { 0, 8 }) // every case in some lane
                {
                    // Has to exist before the kernels are called and stays in scope until the end
                    // of this iteration.
                    VeskTest::ForcedTarget forced(target);
                    SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": lanes " << used << " count "
                                                    << count << " rotated " << rotate);
                    Env::Block wide, slow;
                    wide.lanes = used;
                    wide.count = count;
                    for (int l = 0; l < used; ++l)
                    {
                        // The modulo wraps the rotated index: with rotation 8, lane 11 takes row
                        // 19 and lane 12 starts again at row 0.
                        const Lane& c = lanes[(l + rotate) % numLanes];
                        wide.stage[l] = c.stage;
                        wide.level[l] = c.level;
                        wide.attackStep[l] = c.attackStep;
                        wide.decayCoef[l] = c.decayCoef;
                        wide.releaseCoef[l] = c.releaseCoef;
                        wide.sustainLevel[l] = c.sustain;
                        wide.gain[l] = c.gain;
                        wide.gainStep[l] = c.gainStep;
                        wide.gainTarget[l] = c.gainTarget;
                    }
                    // NaN spreads through arithmetic, so a kernel that let an unused lane into a
                    // used one would give itself away. With 16 lanes in use, none of the 16 is
                    // touched here.
                    for (int l = used; l < Env::maxLanes; ++l) // unused lanes: anything
                        wide.level[l] = wide.gain[l] = wide.gainStep[l] = qnan;
                    // The copy belongs after the last input is set and before the first kernel
                    // call, because the kernel overwrites stage, level and gain with their values
                    // at the end.
                    slow = wide;
                    Env::wide(wide);
                    Env::portable(slow);

                    // Collects over the lanes whether one of them stopped before the end of the
                    // block.
                    bool ended = false;
                    for (int l = 0; l < used; ++l)
                    {
                        SCOPED_TRACE(lanes[(l + rotate) % numLanes].what);
                        // An assertion, not an expectation, because done bounds the sample loop
                        // below: with different lengths that loop would compare samples one side
                        // never produced.
                        ASSERT_EQ(wide.done[l], slow.done[l]);
                        EXPECT_EQ(wide.stage[l], slow.stage[l]);
                        EXPECT_TRUE(same(wide.level[l], slow.level[l]));
                        EXPECT_TRUE(same(wide.gain[l], slow.gain[l]));
                        EXPECT_TRUE(same(wide.gainStep[l], slow.gainStep[l]));
                        // Samples from done onwards are not part of the result and are left out.
                        for (int j = 0; j < slow.done[l]; ++j)
                        {
                            // The sample index comes first and the lane second, so one sample of
                            // all the lanes lies together in memory.
                            EXPECT_TRUE(same(wide.e[j][l], slow.e[j][l])) << "sample " << j;
                            EXPECT_TRUE(same(wide.g[j][l], slow.g[j][l])) << "sample " << j;
                        }
                        ended = ended || slow.done[l] < count;
                    }
                    // Smaller runs need not contain an early end. From 8 lanes on, rotation 0
                    // includes the "release ends" row and rotation 8 puts the idle row in lane 0;
                    // a lane that stops after one sample can only fall short of a count above 1.
                    if (used >= 8 && count >= 5)
                    {
                        EXPECT_TRUE(ended); // the table has lanes that end early
                    }
                }
}

// Held notes: every lane in the same stage (the common case, which the lanes take a shorter
// way through) until one lane leaves it, against Envelope on every target.
TEST(S3EnvelopeLanes, EveryTargetStepsHeldNotesAsEnvelopeDoes)
{
    // One situation shared by all lanes, with at most one lane made to differ.
    struct Case
    {
        const char* what;
        int32_t stage;
        int endingLane;      // this lane's decay ends on the block's sample 6 (-1: none)
        float gainStepLane3; // 0: every gain settled
        // Takes effect in lane 2, so the run with a single lane does not see it.
        bool nanLevelLane2;
    };
    // The -0 row matters because -0.0f compares equal to zero while its bits differ: a test for
    // settled gains by value and one by bits part ways there.
    const Case cases[] = {
        { "all decaying", Envelope::decay, -1, 0.0f, false },
        { "all decaying, one reaches its sustain", Envelope::decay, 5, 0.0f, false },
        { "all decaying, one to silence", Envelope::decay, 0, 0.0f, false },
        { "all decaying, one gain slewing", Envelope::decay, -1, 0.01f, false },
        { "all decaying, one gain step -0", Envelope::decay, -1, -0.0f, false },
        { "all decaying, one NaN", Envelope::decay, -1, 0.0f, true },
        { "all sustained", Envelope::sustain, -1, 0.0f, false },
        { "all sustained, one gain slewing", Envelope::sustain, -1, -0.02f, false },
    };
    for (int64_t target : VeskTest::dispatchTargets())
        for (const auto& c : cases)
            for (int used : { 1, 7, 12, 16 })
            {
                VeskTest::ForcedTarget forced(target);
                SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": " << c.what << ", lanes " << used);
                Env::Block wide;
                wide.lanes = used;
                // The longest block, which leaves room for a lane to change stage in the middle
                // and for the rest of the block to run after that.
                wide.count = Env::maxCount;
                for (int l = 0; l < used; ++l)
                {
                    wide.stage[l] = c.stage;
                    // An ending lane 0 decays towards zero, the silent case; an ending lane 5
                    // decays to its ordinary sustain of 0.35. The others get levels spaced 0.03
                    // apart, so that swapped lanes would show.
                    wide.sustainLevel[l] = l == c.endingLane && l == 0 ? 0.0f : 0.2f + 0.03f * (float) l;
                    // The coefficients run from 0.9 in lane 0 to 0.975 in lane 15, so no two lanes
                    // decay alike.
                    wide.decayCoef[l] = 0.9f + 0.005f * (float) l;
                    // The ending lane's distance from its sustain falls below 0.0005 on sample 6.
                    const float distance = l == c.endingLane ? 0.0006f / std::pow(wide.decayCoef[l], 5.5f) : 0.3f;
                    // Lanes not meant to end start 0.3 above their sustain. Even with the fastest
                    // coefficient, 0.9, 32 steps leave about 0.01 of that, so they are still
                    // decaying. In the sustain cases the level starts on the sustain itself.
                    wide.level[l] = c.stage == Envelope::decay ? wide.sustainLevel[l] + distance : wide.sustainLevel[l];
                    // Comes after the normal level is set, since it replaces it.
                    if (c.nanLevelLane2 && l == 2)
                        wide.level[l] = qnan;
                    wide.attackStep[l] = 0.01f;
                    wide.releaseCoef[l] = 0.99f;
                    wide.gain[l] = 0.5f + 0.01f * (float) l;
                    // Only lane 3 can slew, so a run with one lane has settled gains in each case.
                    // With a step of 0.01 it starts at 0.53 and would need 37 steps to reach 0.9.
                    wide.gainStep[l] = l == 3 ? c.gainStepLane3 : 0.0f;
                    wide.gainTarget[l] = 0.9f;
                }
                // Taken before the first call, which changes the block it is given.
                Env::Block slow = wide;
                Env::wide(wide);
                Env::portable(slow);
                for (int l = 0; l < used; ++l)
                {
                    SCOPED_TRACE(testing::Message() << "lane " << l);
                    // Stops here on a mismatch, as the sample loop below runs to slow.done.
                    ASSERT_EQ(wide.done[l], slow.done[l]);
                    EXPECT_EQ(wide.stage[l], slow.stage[l]);
                    EXPECT_TRUE(same(wide.level[l], slow.level[l]));
                    EXPECT_TRUE(same(wide.gain[l], slow.gain[l]));
                    EXPECT_TRUE(same(wide.gainStep[l], slow.gainStep[l]));
                    for (int j = 0; j < slow.done[l]; ++j)
                    {
                        EXPECT_TRUE(same(wide.e[j][l], slow.e[j][l])) << "sample " << j;
                        EXPECT_TRUE(same(wide.g[j][l], slow.g[j][l])) << "sample " << j;
                    }
                }
                // The case with ending lane 5 has no such lane when only one is in use, and -1
                // means no lane ends.
                if (c.endingLane >= 0 && c.endingLane < used)
                {
                    EXPECT_NE(slow.stage[c.endingLane], Envelope::decay); // the case does what it says
                }
            }
}

// Each lane one voice's two noise-band stages, coefficients changing from run to run as the
// voices' control updates set them, against Svf itself, on every dispatch target.
TEST(S3NoiseLanes, EveryTargetFiltersEachLaneAsSvfDoes)
{
    for (int64_t target : VeskTest::dispatchTargets())
        for (int used : { 1, 4, 9, 12, 16 })
            for (int count : { 1, 7, 16, 32 })
                for (bool badLane : { false, true })
                {
                    VeskTest::ForcedTarget forced(target);
                    SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": lanes " << used << " count "
                                                    << count << " NaN lane " << badLane);
                    // The seed depends on the lane and sample counts but not on the target or the
                    // NaN flag, so those runs filter the same numbers. Four lanes of 7 samples
                    // start from 4711 + 407 = 5118.
                    uint32_t seed = 4711u + (uint32_t) (used * 100 + count);
                    std::vector<float> input((size_t) count);
                    for (auto& x : input)
                        x = randomIn(seed, -0.4f, 0.4f);

                    Noise::Block wide;
                    wide.lanes = used;
                    wide.count = count;
                    // The block keeps a pointer to the samples, so the copy made later reads the
                    // same input and the vector has to outlive both calls.
                    wide.input = input.data();
                    // Runs over all lanes, not just the used ones, so that the unused ones can be
                    // filled with NaN.
                    for (int l = 0; l < Noise::maxLanes; ++l)
                    {
                        // The same damping goes into setGain below; the two have to be changed
                        // together for the coefficients to belong to the filter's k.
                        wide.k[l] = 1.0f / 32.9f;
                        for (int s = 0; s < 2; ++s)
                        {
                            // Both stages start from small non-zero state, as a filter in the
                            // middle of a note would, instead of from rest.
                            wide.ic1[s][l] = l < used ? randomIn(seed, -0.05f, 0.05f) : qnan;
                            wide.ic2[s][l] = l < used ? randomIn(seed, -0.05f, 0.05f) : qnan;
                        }
                        // A new gain every 16 samples from a lane's own offset, as the control
                        // updates fall (an update on sample 0 in some lanes, none in others).
                        const int at = (3 * l) % 17;
                        // Set 0 holds until from[0], set 1 until from[1] and set 2 after that.
                        // Lane 5 has offset 15, so it uses set 0 on samples 0 to 14, set 1 on 15
                        // to 30 and set 2 from 31. Lane 0 has offset 0 and never uses set 0.
                        for (int set = 0; set < 3; ++set)
                        {
                            Vesk::Svf c;
                            // The coefficients come from Svf itself, so a1, a2 and a3 fit together
                            // as they would in a running voice.
                            c.setGain(randomIn(seed, 0.01f, 3.0f), 1.0f / 32.9f);
                            wide.a1[set][l] = l < used ? c.a1 : qnan;
                            wide.a2[set][l] = l < used ? c.a2 : qnan;
                            wide.a3[set][l] = l < used ? c.a3 : qnan;
                        }
                        // Integers have no NaN, so the unused lanes get change points that follow
                        // no used lane's pattern.
                        wide.from[0][l] = l < used ? at : -7;
                        wide.from[1][l] = l < used ? at + 16 : 3;
                    }
                    if (badLane)
                        wide.a2[1][0] = qnan; // lane 0 takes set 1 on sample 0; the NaN stays in its lane
                    // Follows the NaN above, so both kernels receive it.
                    Noise::Block slow = wide;
                    Noise::wide(wide);
                    Noise::portable(slow);

                    for (int l = 0; l < used; ++l)
                    {
                        SCOPED_TRACE(testing::Message() << "lane " << l);
                        // Asserts, so that the first wrong sample ends the test: the filter is
                        // recursive and later samples would differ as a consequence.
                        for (int j = 0; j < count; ++j)
                            ASSERT_TRUE(same(wide.out[j][l], slow.out[j][l])) << "sample " << j;
                        for (int s = 0; s < 2; ++s)
                        {
                            // This state starts the next block, so a difference here would be
                            // heard later even if this block's output agrees.
                            EXPECT_TRUE(same(wide.ic1[s][l], slow.ic1[s][l]));
                            EXPECT_TRUE(same(wide.ic2[s][l], slow.ic2[s][l]));
                            EXPECT_TRUE(same(wide.low[s][l], slow.low[s][l]));
                            EXPECT_TRUE(same(wide.band[s][l], slow.band[s][l]));
                            EXPECT_TRUE(same(wide.high[s][l], slow.high[s][l]));
                        }
                        // Once NaN is in the filter's state it stays there, even after set 2 takes
                        // over on sample 16, so the last sample shows it for longer blocks too.
                        // The same check asks the other lanes to remain numbers.
                        EXPECT_EQ(std::isnan(slow.out[count - 1][l]), badLane && l == 0);
                    }
                }
}

// The noise bands' coefficients of the voices side by side against the scalar steps, bit for
// bit, on every target: partial vectors of voices, centres below 10 Hz, at and above the
// 0.45 sr cap, NaN and infinite ones, and a rate so low that w / sr leaves the inline tan's
// range (the library's tan then). In range the gain is tan(w / sr) within its half unit.
TEST(S3NoiseLanes, EveryTargetWorksOutTheCoefficientsAsTheScalarStepsDo)
{
    struct Case
    {
        const char* what;
        float sr;
        std::vector<float> fn;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // At 48000 Hz the cap is 0.45 * 48000 = 21600, so the second row has centres just below, on
    // and above it; 43199, 43200 and 50000 do the same at 96000 Hz.
    const Case cases[] = {
        { "one voice", 48000.0f, { 880.0f } },
        { "twelve voices over the range", 48000.0f,
          { 20.0f, 55.0f, 130.8f, 440.0f, 1000.0f, 2637.0f, 5000.0f, 9000.0f, 14000.0f, 21599.0f, 21600.0f, 30000.0f } },
        { "low centres and odd values", 44100.0f, { 0.0f, 5.0f, 9.999f, 10.0f, -3.0f, qnan, inf } },
        { "sixteen voices", 96000.0f, { 30, 60, 90, 120, 240, 480, 960, 1920, 3840, 7680, 15360, 30720, 43199, 43200, 50000, 1 } },
        { "a rate below the inline tan's range", 16.0f, { 1.0f, 20.0f, 400.0f } },
        { "rates far below it", 5.0f, { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f } },
        { "at eight samples a second", 8.0f, { 1.0f, 3.0f } },
    };
    for (int64_t target : VeskTest::dispatchTargets())
        for (const auto& c : cases)
        {
            VeskTest::ForcedTarget forced(target);
            SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": " << c.what);
            const int count = (int) c.fn.size();
            const float k = 1.0f / 32.9f;
            Noise::Coefficients wide, slow;
            // The vector holds exactly count centres with no padding behind them, so a partial
            // last vector has to be read without going past the end.
            Noise::coefficientsWide(c.fn.data(), count, c.sr, k, wide);
            Noise::coefficientsPortable(c.fn.data(), count, c.sr, k, slow);
            for (int v = 0; v < count; ++v)
            {
                SCOPED_TRACE(testing::Message() << "centre " << c.fn[(size_t) v]);
                EXPECT_TRUE(same(wide.g[v], slow.g[v]));
                EXPECT_TRUE(same(wide.a1[v], slow.a1[v]));
                EXPECT_TRUE(same(wide.a2[v], slow.a2[v]));
                EXPECT_TRUE(same(wide.a3[v], slow.a3[v]));
                const float pi = 3.14159265358979323846f;
                // Centres below 10 Hz, including 0 and -3, become 10 Hz, and infinity becomes the
                // cap. A NaN fails the first comparison, and std::min returns its first argument
                // when the second is not less, so NaN becomes the cap too. Swapping the arguments
                // would let it through.
                const float w = c.fn[(size_t) v] < 10.0f ? 10.0f * pi : pi * std::min(0.45f * c.sr, c.fn[(size_t) v]);
                // The quotient is rounded to float first and only then widened, so the reference
                // is the tangent of the argument the kernels use, not of a more precise one.
                const double exact = std::tan((double) (w / c.sr));
                // The cap keeps w / sr near 0.45 pi, about 1.414, so only the 10 Hz floor can go
                // past 1.5. At 16 samples a second the floor gives 31.4 / 16 = 1.96 and is
                // skipped, while a centre of 20 gives 1.414 and is checked.
                if (w / c.sr <= 1.5f)
                {
                    // Half a unit in the last place of a float is at most 2^-24 of its value,
                    // about 5.96e-8, so the relative tolerance leaves only a sliver above correct
                    // rounding.
                    EXPECT_NEAR(wide.g[v], exact, 6.0e-8 * exact);
                }
            }
        }
}

// The mix: every lane's contribution added in lane order, each only up to its done.
TEST(S3NoiseLanes, EveryTargetMixesTheLanesInOrder)
{
    for (int64_t target : VeskTest::dispatchTargets())
        for (int used : { 1, 6, 12, 16 })
            for (bool noisy : { false, true })
            {
                VeskTest::ForcedTarget forced(target);
                SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": lanes " << used << " noise " << noisy);
                constexpr int count = Noise::maxCount;
                uint32_t seed = 99u + (uint32_t) used;
                Noise::Mix mix;
                // Static storage keeps these arrays off the stack. They are filled afresh for each
                // combination, so nothing carries over from the one before.
                static float band[count][Noise::maxLanes], e[count][Noise::maxLanes], g[count][Noise::maxLanes];
                int32_t done[Noise::maxLanes];
                for (int l = 0; l < Noise::maxLanes; ++l)
                {
                    // Lanes 1, 4, 7, 10 and 13 end after 2, 5, 8, 11 and 14 samples; the rest run
                    // the whole block.
                    done[l] = l % 3 == 1 ? 1 + l : count; // some lanes end early
                    for (int j = 0; j < count; ++j)
                    {
                        // Values far apart in size, so that the order of the sum shows.
                        mix.y[j][l] = randomIn(seed, -1.0f, 1.0f) * (l % 2 == 0 ? 1e-6f : 1e3f);
                        band[j][l] = randomIn(seed, -1.0f, 1.0f);
                        e[j][l] = randomIn(seed, 0.0f, 1.0f);
                        g[j][l] = randomIn(seed, 0.5f, 1.0f);
                        // The random value is drawn first and then replaced, so the values after
                        // it do not depend on which places are blanked.
                        if (j >= done[l] || l >= used)
                            mix.y[j][l] = qnan; // past the end: never read into the mix
                    }
                }
                mix.lanes = used;
                mix.count = count;
                mix.noiseLevel = 0.7f;
                // A null band selects the mix without noise, although noiseLevel, e and g are set
                // in either case.
                mix.band = noisy ? band : nullptr;
                mix.e = e;
                mix.g = g;
                mix.done = done;

                // Both buffers start from the same non-zero samples, so what is already in the
                // output takes part in the sum.
                std::array<float, count> wide {}, slow {};
                for (int j = 0; j < count; ++j)
                    wide[(size_t) j] = slow[(size_t) j] = randomIn(seed, -0.1f, 0.1f);
                // Float addition depends on order: near 1000 neighbouring floats are about 6e-5
                // apart, so adding a 1e-6 value there changes nothing, while the same value added
                // earlier can still count.
                Noise::mixWide(mix, wide.data());
                Noise::mixPortable(mix, slow.data());
                for (int j = 0; j < count; ++j)
                {
                    EXPECT_TRUE(same(wide[(size_t) j], slow[(size_t) j])) << "sample " << j;
                    // The poisoned places hold NaN, so a single read of one would reach the sum.
                    // Together with the equality above, this covers the wide kernel too.
                    EXPECT_FALSE(std::isnan(slow[(size_t) j]));
                }
            }
}

// The noise bands and the mix in one pass: the same bits as the bands, then the mix, with
// the lanes' sets of coefficients changing and lanes ending early, on every target.
TEST(S3NoiseLanes, EveryTargetRunsAndMixesAsTheTwoStepsDo)
{
    for (int64_t target : VeskTest::dispatchTargets())
        for (int used : { 1, 5, 12, 16 })
            for (int count : { 3, 13, 32 }) // 13: whole vectors of samples and some left over
            {
                VeskTest::ForcedTarget forced(target);
                SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": lanes " << used << " count " << count);
                uint32_t seed = 31u + (uint32_t) (used * 7 + count);
                std::vector<float> input((size_t) count);
                for (auto& x : input)
                    x = randomIn(seed, -0.4f, 0.4f);
                static float e[Noise::maxCount][Noise::maxLanes], g[Noise::maxCount][Noise::maxLanes];
                int32_t done[Noise::maxLanes];
                Noise::Block wide;
                Noise::Mix mix;
                // The block and the mix carry their own lane and sample counts, and one pass uses
                // both, so they are set together.
                wide.lanes = mix.lanes = used;
                wide.count = mix.count = count;
                wide.input = input.data();
                for (int l = 0; l < Noise::maxLanes; ++l)
                {
                    wide.k[l] = 1.0f / 32.9f;
                    for (int st = 0; st < 2; ++st)
                    {
                        wide.ic1[st][l] = randomIn(seed, -0.05f, 0.05f);
                        wide.ic2[st][l] = randomIn(seed, -0.05f, 0.05f);
                    }
                    for (int set = 0; set < 3; ++set)
                    {
                        Vesk::Svf c;
                        c.setGain(randomIn(seed, 0.01f, 3.0f), 1.0f / 32.9f);
                        wide.a1[set][l] = c.a1;
                        wide.a2[set][l] = c.a2;
                        wide.a3[set][l] = c.a3;
                    }
                    // 5 and 16 share no factor, so the 16 lanes get 16 different offsets. Lane 3
                    // changes sets on samples 15 and 31, lane 4 on 4 and 20.
                    wide.from[0][l] = (5 * l) % 16;
                    wide.from[1][l] = wide.from[0][l] + 16;
                    // Lanes 2, 6, 10 and 14 would end after 3, 7, 11 and 15 samples; the minimum
                    // keeps done inside a shorter block. With a count of 3 no lane ends early.
                    done[l] = l % 4 == 2 ? std::min(count, 1 + l) : count;
                    for (int j = 0; j < count; ++j)
                    {
                        // Sizes far apart, so that the order of the sum shows.
                        mix.y[j][l] = j < done[l] ? randomIn(seed, -1.0f, 1.0f) * (l % 2 == 0 ? 1e-6f : 1e3f) : qnan;
                        e[j][l] = randomIn(seed, 0.0f, 1.0f);
                        g[j][l] = randomIn(seed, 0.5f, 1.0f);
                    }
                }
                mix.noiseLevel = 3.0f;
                mix.e = e;
                mix.g = g;
                mix.done = done;
                // The filter block changes as it runs, so the portable pass needs its own copy of
                // the starting state.
                Noise::Block slow = wide;
                // The copied mix still points to the same e, g and done arrays, which serve as
                // input to both passes.
                Noise::Mix slowMix = mix;

                std::array<float, Noise::maxCount> outWide {}, outSlow {};
                for (int j = 0; j < count; ++j)
                    outWide[(size_t) j] = outSlow[(size_t) j] = randomIn(seed, -0.1f, 0.1f);
                Noise::runAndMixWide(wide, mix, outWide.data());
                Noise::runAndMixPortable(slow, slowMix, outSlow.data());
                for (int j = 0; j < count; ++j)
                {
                    EXPECT_TRUE(same(outWide[(size_t) j], outSlow[(size_t) j])) << "sample " << j;
                    EXPECT_FALSE(std::isnan(outSlow[(size_t) j]));
                }
                // Lanes that ended early are compared as well, so both passes have to leave the
                // filter of such a lane in the same state.
                for (int l = 0; l < used; ++l)
                    for (int st = 0; st < 2; ++st)
                    {
                        EXPECT_TRUE(same(wide.ic1[st][l], slow.ic1[st][l])) << "lane " << l;
                        EXPECT_TRUE(same(wide.ic2[st][l], slow.ic2[st][l])) << "lane " << l;
                        EXPECT_TRUE(same(wide.band[st][l], slow.band[st][l])) << "lane " << l;
                    }
            }
}

// The voices' rows into the mix's lanes: every lane and sample of the used ones is scale
// times its row's sample, bit for bit (signed zeros, NaNs and sizes far apart included),
// for partial vectors of lanes and of samples, on every target.
TEST(S3NoiseLanes, EveryTargetFillsTheLanesFromTheRows)
{
    struct Case
    {
        int lanes, count;
        float scale;
    };
    // 3, 5, 11, 12, 13 and 29 leave leftovers for vectors of 8 or 16, in lanes, samples or both. A
    // scale of 1 has to hand the row through unchanged.
    const Case cases[] = {
        { 1, 1, 0.16f }, { 3, 5, 0.16f }, { 8, 8, 0.16f }, { 11, 13, 0.16f },
        { 12, 32, 0.16f }, { 16, 32, 0.16f }, { 12, 32, 1.0f }, { 5, 29, 1.0f },
    };
    for (int64_t target : VeskTest::dispatchTargets())
        for (const auto& c : cases)
        {
            VeskTest::ForcedTarget forced(target);
            SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": lanes " << c.lanes << " count "
                                            << c.count << " scale " << c.scale);
            // The rows are indexed by lane and then sample, the mix by sample and then lane, so
            // filling is a transposition with a scale on top.
            alignas(64) static float rows[Noise::maxLanes][Noise::maxCount];
            uint32_t seed = 7u + (uint32_t) (c.lanes * 33 + c.count);
            for (int l = 0; l < Noise::maxLanes; ++l)
                for (int j = 0; j < Noise::maxCount; ++j)
                {
                    // The kinds step through 0 to 10 along a row and shift by 7 from lane to lane,
                    // so the odd values fall on different samples. Lane 0 has -0 on samples 0, 11
                    // and 22, and NaN on the sample after each.
                    const int kind = (l * 7 + j) % 11;
                    rows[l][j] = kind == 0 ? -0.0f : kind == 1 ? qnan : randomIn(seed, -1.0f, 1.0f) * (kind % 2 ? 1e-30f : 1e4f);
                }
            Noise::Mix mix;
            mix.lanes = c.lanes;
            mix.count = c.count;
            Noise::fillWide(mix, rows, c.scale);
            // Places outside the used lanes and samples are not looked at; their contents are not
            // part of the result.
            for (int l = 0; l < c.lanes; ++l)
                for (int j = 0; j < c.count; ++j)
                    EXPECT_TRUE(same(mix.y[j][l], c.scale * rows[l][j])) << "lane " << l << " sample " << j;
        }
}

// The part's render of all its voices at once against each voice's own render, bit for bit:
// staggered notes (their control updates fall at different samples), voices ending inside
// a block, with and without the noise band and the formants, at several block lengths.
TEST(S3Voice, RenderAllSoundsAsEachVoiceAloneOnEveryTarget)
{
    // One setting of the sound, with the block length and number of voices it is rendered with.
    struct Case
    {
        const char* what;
        int waveType;
        float noiseAmount, sustain, release;
        int block;
        int voices;
        bool portable;
    };
    // Block lengths of 32, 7 and 13 do not divide the 6000 samples, so those renders also finish
    // with a shorter block.
    const Case cases[] = {
        { "noise, held", 3, 0.001f, 3.0f, 2.0f, 32, 12, false },
        { "noise, decaying to silence", 1, 2.0f, 0.0f, 0.5f, 32, 12, false },
        { "no noise, released", 9, 0.0f, 6.0f, 0.3f, 7, 12, false },
        { "formants and noise", 2, 1.5f, 5.0f, 1.0f, 13, 9, false },
        { "one voice, one-sample blocks", 5, 1.0f, 4.0f, 0.2f, 1, 1, false },
        { "long blocks", 10, 3.0f, 2.0f, 0.2f, 100, 12, false },
        { "portable kernels", 1, 2.0f, 3.0f, 0.4f, 32, 12, true },
    };

    for (int64_t target : VeskTest::dispatchTargets())
        for (const auto& c : cases)
        {
            VeskTest::ForcedTarget forced(target);
            SCOPED_TRACE(testing::Message() << VeskTest::targetName(target) << ": " << c.what);
            const double sr = 48000.0;
            const int length = 6000;
            std::vector<float> vibrato((size_t) length), noise((size_t) length);
            std::array<std::vector<float>, 6> lfo;
            uint32_t seed = 777u;
            for (size_t i = 0; i < (size_t) length; ++i)
            {
                noise[i] = randomIn(seed, -0.3f, 0.3f);
                vibrato[i] = 0.02f * std::sin(0.002f * (float) i);
            }
            // The six detune curves have different rates, (k + 1) * 0.0007 radians a sample, so
            // mixing up two of them would change the sound.
            for (size_t k = 0; k < 6; ++k)
            {
                lfo[k].resize((size_t) length);
                for (size_t i = 0; i < (size_t) length; ++i)
                    lfo[k][i] = 5.0f * std::sin(0.0007f * (float) ((k + 1) * i));
            }
            S3State state;
            state.sampleRate = sr;
            state.waveType = c.waveType;
            state.noiseAmount = c.noiseAmount;
            state.noiseTone = 2.0f;
            state.detuneWidth = 4.0f;
            state.detuneAmount = 3.0f;
            state.decay = 1.0f;
            state.sustain = c.sustain;
            state.release = c.release;
            state.portamento = 0.0f;
            // The state holds pointers into the vectors above, which cover the whole render and
            // have to stay in place until it is done.
            state.vibrato = vibrato.data();
            state.noise = noise.data();
            for (size_t k = 0; k < 6; ++k)
                state.detuneLfo[k] = lfo[k].data();

            // Voices start at different samples and are released at different samples.
            std::vector<S3Voice> together((size_t) c.voices), alone((size_t) c.voices);
            std::vector<float> outTogether((size_t) length, 0.0f), outAlone((size_t) length, 0.0f);
            // This switch is shared by all voices and outlasts the case, so it is turned off again
            // after the loop. An assertion that returned in between would leave it on for later
            // tests.
            Vesk::S3Oscillators::forcePortable(c.portable);
            for (int start = 0; start < length; start += c.block)
            {
                const int n = std::min(c.block, length - start);
                for (int v = 0; v < c.voices; ++v)
                {
                    // Voice 0 starts at sample 0 and is released at 2500, voice 11 starts at 407
                    // and is released at 4821, so both events of all 12 voices fall inside the
                    // 6000 samples.
                    const int on = 37 * v, off = 2500 + 211 * v;
                    // Both sets get the same events before either is rendered, so any difference
                    // comes from the rendering.
                    for (auto* set : { &together, &alone })
                    {
                        S3Voice& voice = (*set)[(size_t) v];
                        // An event takes effect before the block that contains it is rendered.
                        // With blocks of 32, voice 1's start at 37 is handled ahead of samples 32
                        // to 63.
                        if (on >= start && on < start + n)
                        {
                            // Set before start and equal in both sets, so anything drawn from it
                            // agrees between the pair, while different voices have different
                            // seeds.
                            voice.seed = 0x123456789ULL + (uint64_t) v;
                            voice.start(40 + 3 * v, 0.5f + 0.04f * (float) v, state, -100.0f, false);
                        }
                        if (off >= start && off < start + n && voice.gate)
                            voice.release();
                    }
                }
                // Gets the whole array, including voices not yet started or already finished,
                // whereas the loop below picks out the active ones itself.
                S3Voice::renderAll(together.data(), c.voices, outTogether.data(), start, n, state);
                for (auto& voice : alone)
                    if (voice.active)
                        voice.render(outAlone.data(), start, n, state);
            }
            Vesk::S3Oscillators::forcePortable(false);

            // Differences are counted, so a mismatch gives one message instead of up to 6000.
            int differing = 0;
            for (size_t i = 0; i < outAlone.size(); ++i)
                differing += same(outTogether[i], outAlone[i]) ? 0 : 1;
            EXPECT_EQ(differing, 0);
            float peak = 0.0f;
            for (float x : outAlone)
                peak = std::max(peak, std::fabs(x));
            // Two silent renders would agree as well, so this makes sure there was something to
            // compare.
            EXPECT_GT(peak, 0.01f);

            int ended = 0;
            for (size_t v = 0; v < together.size(); ++v)
            {
                const S3Voice& a = together[v];
                const S3Voice& b = alone[v];
                EXPECT_EQ(a.active, b.active);
                ended += b.active ? 0 : 1;
                EXPECT_EQ(a.env.stage, b.env.stage);
                EXPECT_TRUE(same(a.env.level, b.env.level));
                EXPECT_TRUE(same(a.gain, b.gain));
                // The state left in the voices is compared too, because a difference there may not
                // have reached the output yet.
                for (size_t k = 0; k < 8; ++k)
                    EXPECT_TRUE(same(a.phase[k], b.phase[k]));
                for (size_t s = 0; s < 2; ++s)
                {
                    EXPECT_TRUE(same(a.noiseFilter[s].ic1eq, b.noiseFilter[s].ic1eq));
                    EXPECT_TRUE(same(a.noiseFilter[s].ic2eq, b.noiseFilter[s].ic2eq));
                    EXPECT_TRUE(same(a.noiseFilter[s].band, b.noiseFilter[s].band));
                    EXPECT_TRUE(same(a.noiseFilter[s].high, b.noiseFilter[s].high));
                    EXPECT_TRUE(same(a.noiseFilter[s].a1, b.noiseFilter[s].a1));
                }
                for (size_t s = 0; s < 3; ++s)
                    EXPECT_TRUE(same(a.formant[s].ic1eq, b.formant[s].ic1eq));
            }
            // Leaves out two cases, the held notes with a release of 2 and the formants with a
            // release of 1, whose voices may still be sounding at the end.
            if (c.sustain == 0.0f || c.release <= 0.5f)
            {
                EXPECT_GT(ended, 0); // some voices end inside the render
            }
        }
}
