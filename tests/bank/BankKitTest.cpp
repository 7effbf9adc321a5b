// The bank tools: trim rewriting, levelling, the measured features on signals whose figures
// are known, the promise checks on hand-made banks, and the features on hand-made programs.
#include "Features.h"
#include "Leveller.h"
#include "Parallel.h"
#include "Promises.h"

#include "params/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>

using namespace Vesk::Bank;

namespace
{
// One value per row of paramDefs, in row order, so a row returned by Vesk::require can index the
// result directly.
std::vector<float> defaults()
{
    std::vector<float> v;
    for (int row = 0; row < Vesk::numParams; ++row)
        v.push_back(Vesk::paramDefs[row].defaultValue);
    return v;
}

using Settings = std::vector<std::pair<const char*, float>>;

// Starts from the default values and lays the named settings over them in list order, so the last
// of two entries for one parameter wins. The category is derived from the name. The index is not
// set here; BankBuilder::add does that for banks whose checks name programs by number.
Program makeProgram(const std::string& name, const Settings& settings = {}, float trim = 0.362f, const char* phrase = "chord")
{
    Program p;
    p.name = name;
    p.category = categoryOf(name);
    p.phrase = phrase;
    p.patch.name = name;
    p.patch.values = defaults();
    p.patch.trim = trim;
    for (const auto& [param, value] : settings)
    {
        // An unknown name gives a negative row. Cast to size_t it would index far outside the
        // values, so it is reported as a test failure and the setting is skipped; the program is
        // still returned.
        const int row = Vesk::require(param);
        if (row < 0)
            ADD_FAILURE() << "no parameter named " << param;
        else
            p.patch.values[(size_t) row] = value;
    }
    return p;
}

// Engine choices, as the designers write them.
const Settings s3Only { { "Osc2LowerRange", 10.0f }, { "Osc2UpperRange", 0.0f } };
// A lower limit of 10 above an upper limit of 0 leaves the engine no key to sound on. Closing Osc1
// leaves Pluck alone, and closing Osc2 leaves S3 alone.
const Settings pluckOnly { { "Osc1LowerRange", 10.0f }, { "Osc1UpperRange", 0.0f } };

// Takes the first list by value, so the shared constants stay unchanged. Entries of b come last
// and therefore override a in makeProgram: "ARP Unheard" switches Arpeg2Direction off through
// arpsOff and then on again this way.
Settings plus(Settings a, const Settings& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A take of a signal given per sample (both channels alike).
Take synthetic(double seconds, double lastEvent, const std::function<double(double)>& signal)
{
    // The last event time is stored with the audio because tailSeconds counts from it. In a take
    // of 8 s with the last event at 1 s, a tone that stops at 4 s has a tail of 3 s.
    Take t;
    t.rate = 48000.0;
    t.lastEvent = lastEvent;
    // Rounded rather than truncated, so a product that lands just under a whole number does not
    // lose a sample.
    const int n = (int) std::lround(seconds * t.rate);
    t.audio.setSize(2, n);
    for (int i = 0; i < n; ++i)
    {
        // The signal function is given seconds, not sample numbers; at 48 kHz sample 24000 is
        // asked for at t = 0.5.
        const auto x = (float) signal(i / t.rate);
        t.audio.setSample(0, i, x);
        t.audio.setSample(1, i, x);
    }
    return t;
}

// Amplitude is the peak value, not RMS. The default of 0.5 leaves room to add a second tone
// without passing full scale.
double sine(double hz, double t, double amplitude = 0.5)
{
    return amplitude * std::sin(2.0 * M_PI * hz * t);
}
} // namespace

// ---- trims in the source ----

TEST(BankTrims, rewritesOnlyTheTrimLinesOfTheGivenPrograms)
{
    // The trims are keyed by program index in source order. A program without an entry must keep
    // its text exactly, including how its trim was written.
    struct Case
    {
        const char* what;
        std::string source;
        std::map<int, double> trims;
        std::string expected;
    };
    // Trims are written with three decimals, so 0.3624 becomes 0.362 and 0.05 becomes 0.050. The
    // inputs cover both replacing a line and inserting one, where the new line has to take over
    // the line ending used around it.
    const Case cases[] = {
        { "in place, indentation kept, others untouched",
          "# trim 9 in a comment\nprogram A\n  trim 1.0\nOsc1Attack = 1\n\nprogram B\ntrim 2\n",
          { { 0, 0.3624 } },
          "# trim 9 in a comment\nprogram A\n  trim 0.362\nOsc1Attack = 1\n\nprogram B\ntrim 2\n" },
        { "a program without one gets it after its program line",
          "program A\nphrase melody\nOsc1Attack = 1\nprogram B\ntrim 2\n",
          { { 0, 1.5 }, { 1, 0.05 } },
          "program A\ntrim 1.500\nphrase melody\nOsc1Attack = 1\nprogram B\ntrim 0.050\n" },
        { "CR LF endings stay",
          "program A\r\ntrim 1.0\r\nprogram B\r\n",
          { { 0, 2.0 }, { 1, 3.0 } },
          "program A\r\ntrim 2.000\r\nprogram B\r\ntrim 3.000\r\n" },
        { "a last line without an ending",
          "program A\ntrim 1.0",
          { { 0, 0.7 } },
          "program A\ntrim 0.700" },
        { "a last program line without an ending",
          "program A",
          { { 0, 0.7 } },
          "program A\ntrim 0.700" },
    };
    for (const auto& c : cases)
    {
        // Parsing comes first because withTrims needs the parsed programs along with the text they
        // came from.
        const auto parsed = Vesk::BankSource::parse(c.source);
        ASSERT_EQ(parsed.error, "") << c.what;
        const auto out = withTrims(c.source, parsed.programs, c.trims);
        EXPECT_EQ(out, c.expected) << c.what;

        // The rewritten text is parsed again to show that it is still a valid bank and that each
        // new trim landed on the right program. The tolerance is half of the last written digit:
        // 0.3624 comes back as 0.362, which is 0.0004 away.
        const auto again = Vesk::BankSource::parse(out);
        ASSERT_EQ(again.error, "") << c.what;
        for (const auto& [index, trim] : c.trims)
            EXPECT_NEAR(again.programs[(size_t) index].trim, trim, 0.0005) << c.what;
    }
}

// The tools hear what ships: values as the compiled assets carry them. A key range written
// with six decimals in the source loses its last digit in the assets and with it a key.
TEST(BankPrograms, carryTheValuesOfTheCompiledAssets)
{
    // The two limits sit on either side of a key boundary. With five decimals 4.765625 becomes
    // 4.76562, and 12.8 x 4.76562 = 60.99994 falls to key 60, while 12.8 x 4.7657 = 61.001 stays
    // on key 61.
    const auto source = Vesk::BankSource::parse("program SPLIT Edge\ntrim 0.4567\nOsc1LowerRange = 4.765625\nOsc2UpperRange = 4.7657\n");
    ASSERT_EQ(source.error, "");
    EXPECT_EQ(traitsOf(source.programs[0].values).s3.lowNote, 61) << "12.8 x 4.765625 is exactly 61 in the source";

    // programsOf makes the conversion under test: the trim goes to three decimals (0.4567 to
    // 0.457) and the key range to 4.76562. The traits are then taken from the converted values,
    // not from the source.
    const auto programs = programsOf(source.programs);
    ASSERT_EQ(programs.size(), 1u);
    const auto& p = programs[0];
    EXPECT_EQ(p.patch.trim, 0.457f);
    EXPECT_EQ(p.patch.values[(size_t) Vesk::require("Osc1LowerRange")], 4.76562f);
    const auto t = traitsOf(p.patch.values);
    EXPECT_EQ(t.s3.lowNote, 60) << "as shipped";
    EXPECT_EQ(t.pluck.highNote, 61) << "a value that keeps its key in five decimals";
    // S3 now starts at key 60 and Pluck ends at key 61, so the two engines share keys.
    EXPECT_TRUE(t.rangesOverlap());
}

// ---- levelling ----

// A copy of program 0 at trim 1.0 must come back to program 0's own trim.
TEST(Leveller, findsProgramZerosTrimForACopyOfIt)
{
    const PlaySpec play;
    const auto program0 = makeProgram("LAYER FM Piano + Pad H");
    // The target is measured from program 0 itself, so the right answer for an identical program
    // is known beforehand: program 0's own trim.
    const double target = referenceLufs(program0, play);
    const auto copy = makeProgram("LAYER Copy", {}, 1.0f);

    const auto r = levelProgram(copy, target, play);
    // One and a half steps of the 0.001 grid, so the result may miss by a single step but not by
    // two.
    EXPECT_NEAR(r.trim, 0.362, 0.0015);
    EXPECT_NEAR(r.lufsAfter, target, 0.1);
    // Taken as a plain gain, 1.0 against 0.362 is about 8.8 dB. The check asks for 6 LU only,
    // which leaves room for saturation at the higher trim.
    EXPECT_GT(r.lufsBefore, target + 6.0) << "trim 1.0 is far louder";
    // The trim must already lie on the 0.001 grid that withTrims writes. Otherwise the loudness
    // reported here would belong to a different trim than the one stored in the bank.
    EXPECT_DOUBLE_EQ(r.trim, std::round(r.trim * 1000.0) / 1000.0);
}

// Two programs can reach the target, played with the melody and the arp phrase. The third is so
// quiet that the search has to end at highestTrim and report the loudness it got there.
TEST(Leveller, levelsTheAuditionPhraseAndStopsAtTheTrimLimits)
{
    const PlaySpec play;
    const double target = referenceLufs(makeProgram("LAYER FM Piano + Pad H"), play);

    struct Case
    {
        Program program;
        bool reachable;
    };
    // The whisper case needs s3Only as well as the tiny Osc1Volume: with Pluck still sounding, the
    // program would not be quiet.
    const Case cases[] = {
        { makeProgram("BASS Mono", plus(s3Only, { { "Osc1MonoPoly", 0.0f }, { "Osc1Octave", 0.0f } }), 1.0f, "melody"), true },
        { makeProgram("ARP Loud", { { "Osc1Volume", 4.0f }, { "Osc2Vol", 10.0f } }, 1.0f, "arp"), true },
        { makeProgram("FX Whisper", plus(s3Only, { { "Osc1Volume", 0.001f } }), 1.0f), false },
    };
    // Sized before the parallel run, so each job writes its own element and the vector never grows
    // while other threads use it. The expectations wait until the jobs are done.
    std::vector<Levelled> results(std::size(cases));
    parallelFor((int) std::size(cases), 0, [&](int i) { results[(size_t) i] = levelProgram(cases[i].program, target, play); });

    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& r = results[i];
        SCOPED_TRACE(cases[i].program.name);
        if (cases[i].reachable)
        {
            EXPECT_NEAR(r.lufsAfter, target, 0.1);
            // The figure is the audition phrase's: a fresh render at that trim agrees.
            auto check = cases[i].program;
            // The trim is narrowed to float, the type a patch holds. The tolerance of 1e-9 below
            // therefore also requires that two renders with the same settings measure the same.
            check.patch.trim = (float) r.trim;
            EXPECT_NEAR(auditionTake(check, play).lufs, r.lufsAfter, 1e-9);
        }
        else
        {
            // Compared exactly: the result must be the limit itself, not a value the search
            // stopped at close to it.
            EXPECT_EQ(r.trim, highestTrim);
            EXPECT_LT(r.lufsAfter, target - 1.0);
        }
    }
}

// ---- features on known signals ----

TEST(Features, measureSignalsWhoseFiguresAreKnown)
{
    struct Case
    {
        const char* what;
        std::function<double(const Take&)> figure;
        Take take;
        double expected, tolerance;
    };
    // Grows linearly to full level at 0.2 s and stays there. The -3 dB point is at 0.708 x 0.2 s =
    // 0.1416 s, the figure expected below.
    const auto ramp = [](double t) { return sine(440.0, t) * std::min(1.0, t / 0.2); };
    // The exponent turns dB into amplitude: at t = 3 it is 10^(-30/20), so the tone is 30 dB below
    // its start.
    const auto fading = [](double t) { return sine(440.0, t) * std::pow(10.0, -10.0 * t / 20.0); }; // 10 dB/s
    // Dividing the amplitude by sqrt(3) divides the power by 3. The 100 Hz tone then holds 3 / (3
    // + 1) = 0.75 of the energy, and the 500 Hz limit lies well between the two tones.
    const auto lowHigh = [](double t) { return sine(100.0, t) + sine(2000.0, t, 0.5 / std::sqrt(3.0)); }; // 3:1 in power

    // The tail cases lie on both sides of -90 dBFS: amplitude 1e-5 is -100 dBFS and counts as
    // silence, 1e-4 is -80 dBFS and still counts. A tone that never falls silent gets the rest of
    // the take as its tail, 9.5 - 1.0 = 8.5 s.
    const Case cases[] = {
        // A linear amplitude ramp reaches -3 dB (0.708 of full) at 0.708 of its length.
        { "attack of a 200 ms ramp", [](const Take& t) { return attackSeconds(t, 2.0); }, synthetic(2.0, 2.0, ramp), 0.1416, 0.01 },
        { "attack of an instant onset", [](const Take& t) { return attackSeconds(t, 2.0); },
          synthetic(2.0, 2.0, [](double t) { return sine(440.0, t); }), 0.0, 0.0101 },
        { "decay of 10 dB/s after 3 s", [](const Take& t) { return -levelAgainstPeakDb(t, 3.0, 3.0); }, synthetic(3.5, 4.0, fading), 30.0, 0.5 },
        { "sustain of a steady tone", [](const Take& t) { return levelAgainstPeakDb(t, 1.5, 2.0); },
          synthetic(2.0, 2.0, [](double t) { return sine(440.0, t); }), 0.0, 0.1 },
        { "tail of a tone that stops 3 s after the last event", tailSeconds,
          synthetic(8.0, 1.0, [](double t) { return t < 4.0 ? sine(440.0, t, 0.01) : 0.0; }), 3.0, 0.051 },
        { "tail of a tone below -90 dBFS", tailSeconds, synthetic(5.0, 1.0, [](double t) { return sine(440.0, t, 1e-5); }), 0.0, 1e-9 },
        { "tail of a tone above -90 dBFS that never ends", tailSeconds,
          synthetic(9.5, 1.0, [](double t) { return sine(440.0, t, 1e-4); }), 8.5, 0.051 },
        { "share of samples at 0.9 or more", [](const Take& t) { return fractionAtOrAbove(t, 0.9f); },
          synthetic(1.0, 1.0, [](double t) { return std::lround(t * 48000.0) % 100 == 0 ? 0.95 : 0.1; }), 0.01, 1e-9 },
        { "centroid of a 1 kHz tone", [](const Take& t) { return centroidHz(powerSpectrum(t, 0.0, 2.0), t.rate); },
          synthetic(2.0, 2.0, [](double t) { return sine(1000.0, t); }), 1000.0, 10.0 },
        { "energy below 500 Hz, 3 parts in 4", [](const Take& t) { return fractionBelow(powerSpectrum(t, 0.0, 2.0), t.rate, 500.0); },
          synthetic(2.0, 2.0, lowHigh), 0.75, 0.01 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.figure(c.take), c.expected, c.tolerance) << c.what;
}

// Level must not count, because two programs that differ in loudness alone should still be found
// to sound alike. The same tone at a tenth of the amplitude therefore has to give the same bands
// and envelope.
TEST(Features, thirdOctavesAndEnvelopesAreLevelFree)
{
    // Stopping the tone halfway gives the envelope a shape to compare; a steady tone would be flat
    // at either level.
    const auto tone = synthetic(4.0, 2.0, [](double t) { return sine(1000.0, t) * (t < 2.0 ? 1.0 : 0.0); });
    const auto quieter = synthetic(4.0, 2.0, [](double t) { return sine(1000.0, t, 0.05) * (t < 2.0 ? 1.0 : 0.0); });
    const auto other = synthetic(4.0, 2.0, [](double t) { return sine(250.0, t) * (t < 2.0 ? 1.0 : 0.0); });

    const auto bands = thirdOctaveDb(powerSpectrum(tone, 0.0, 4.0), tone.rate);
    ASSERT_EQ(bands.size(), 27u);
    const auto strongest = std::max_element(bands.begin(), bands.end()) - bands.begin();
    // Third-octave bands are numbered by 10 x log10 of the frequency, so 1 kHz is band 30. The
    // list starts at band 16, which puts it at index 14.
    EXPECT_EQ(strongest, 30 - 16) << "the 1 kHz band";
    // The figure is relative: a tone of amplitude 0.5 still reads about 0 dB in its own band.
    EXPECT_NEAR(bands[(size_t) strongest], 0.0, 0.5);

    // 20 dB quieter, the same spectrum and envelope shape.
    EXPECT_NEAR(rmsDifference(bands, thirdOctaveDb(powerSpectrum(quieter, 0.0, 4.0), tone.rate)), 0.0, 0.01);
    EXPECT_NEAR(rmsDifference(envelopeShapeDb(tone, 4.0), envelopeShapeDb(quieter, 4.0)), 0.0, 0.01);
    // Two octaves lower, far apart.
    EXPECT_GT(rmsDifference(bands, thirdOctaveDb(powerSpectrum(other, 0.0, 4.0), tone.rate)), 10.0);
}

// The two parts are RMS differences joined as the root of the sum of their squares, so neither can
// cancel the other.
TEST(Features, distanceCombinesSpectrumAndEnvelope)
{
    Profile a, b;
    a.spectrumDb.assign(27, -20.0);
    a.envelopeDb.assign(81, -10.0);
    b = a;
    EXPECT_EQ(distance(a, b), 0.0);
    b.spectrumDb[3] += 27.0; // sqrt(27^2 / 27) = 5.196
    EXPECT_NEAR(distance(a, b), std::sqrt(27.0), 1e-9);
    for (auto& e : b.envelopeDb)
        e += 3.0;
    // All 81 envelope points are off by 3 dB, an RMS of 3, which adds 9 under the root: sqrt(27 +
    // 9) = 6 dB.
    EXPECT_NEAR(distance(a, b), std::sqrt(27.0 + 9.0), 1e-9);
}

// ---- the checks on hand-made banks ----

namespace
{
// A bank of programs with hand-set figures that pass every promise unless a case changes them.
struct BankBuilder
{
    Bank bank;

    // Appends a program and its profile together, so both vectors keep the same length and order
    // and the index fits both.
    void add(const std::string& name, const Settings& settings = {}, const std::function<void(Profile&)>& figures = {})
    {
        auto p = makeProgram(name, settings);
        // Must be read before the push below, while the size is still the position this program
        // will take.
        p.index = (int) bank.programs.size();
        Profile f;
        f.index = p.index;
        // Derived from the values rather than set by hand, so the engine, mono and key range
        // checks see what the settings really say.
        f.traits = traitsOf(p.patch.values);
        // Every program starts exactly at the reference loudness, so a case only has to add its
        // own offset.
        f.chordLufs = f.auditionLufs = bank.reference;
        f.auditionTruePeak = -6.0;
        f.attack = 0.2;
        f.decayDb = 40.0;
        f.lowShare = 0.9;
        f.tail = 5.0;
        f.spectrumDb.assign(27, -40.0);
        // Two programs with different peak bands differ by 40 dB in two of 27 bands, a distance of
        // sqrt(2 x 1600 / 27) = 10.9 dB. After 27 programs the bands repeat, and the 5 dB envelope
        // step keeps program 27 apart from program 0, still above the 3 dB limit.
        f.spectrumDb[(size_t) p.index % 27] = 0.0;
        f.envelopeDb.assign(81, (double) -(p.index / 27) * 5.0); // every program its own shape
        // Runs last so that a case can override any of the figures above.
        if (figures)
            figures(f);
        bank.programs.push_back(p);
        bank.profiles.push_back(f);
    }
};

// One fault per line; no faults give an empty string, which the tests compare against.
std::string joined(const Faults& faults)
{
    std::string s;
    for (const auto& f : faults)
        s += f + "\n";
    return s;
}
} // namespace

TEST(BankChecks, namesAndCategories)
{
    struct Case
    {
        std::vector<std::string> names;
        const char* fault; // nullptr: no fault
    };
    // Each bad name breaks one rule: lower case, no space, two spaces, an unknown word, one
    // character too many, a comma. In the last case a category resumes after another has come
    // between.
    const Case cases[] = {
        { { "PAD Warm", "PAD Cold", "KEYS Tine" }, nullptr },
        { { "pad Warm" }, "program 0 \"pad Warm\": a name is an upper-case category word" },
        { { "PADWarm" }, "upper-case category word, one space and a name" },
        { { "PAD  Warm" }, "upper-case category word, one space and a name" },
        { { "PADS Warm" }, "category PADS is not one of the bank's categories" },
        { { "PAD Twenty-five letters x" }, "25 characters, at most 24" },
        { { "PAD Warm, Cold" }, "a name holds no comma" },
        { { "PAD A", "KEYS B", "PAD C" }, "program 2 \"PAD C\": category PAD starts again here" },
    };
    for (const auto& c : cases)
    {
        BankBuilder b;
        for (const auto& n : c.names)
            b.add(n);
        const auto faults = joined(checkNames(b.bank)) + joined(checkCategories(b.bank));
        // A bank this small still breaks the rule on the number of categories, so the text is not
        // empty even for good names. The search is for "program" because faults about a single
        // program start with that word.
        if (c.fault == nullptr)
            EXPECT_EQ(faults.find("program"), std::string::npos) << faults;
        else
            EXPECT_NE(faults.find(c.fault), std::string::npos) << c.names[0] << " gave:\n" << faults;
    }
}

TEST(BankChecks, categoryCountsAndEngineMixes)
{
    struct Case
    {
        const char* what;
        int categories, perCategory; // programs spread evenly, bank order
        int s3, pluck, both;         // engine mixes, in that order over the bank
        std::vector<const char*> faults;
    };
    // Every bank has 90 programs, and each faulty one misses a limit narrowly or through its
    // spread. With 10 categories of 7, the last one takes the remainder, 90 - 9 x 7 = 27.
    const Case cases[] = {
        { "a well-spread bank", 10, 9, 30, 30, 30, {} },
        { "nine categories", 9, 10, 30, 30, 30, { "the bank has 9 categories, at least 10" } },
        { "one category of 27", 10, 7, 30, 30, 30, { "has 27 programs, at most 20" } },
        { "29 S3-only programs", 10, 9, 29, 30, 31, { "S3 alone in 29 programs, at least 30" } },
        { "29 with both", 10, 9, 31, 30, 29, { "both engines in 29 programs, at least 30" } },
    };
    const auto& words = knownCategories();
    for (const auto& c : cases)
    {
        BankBuilder b;
        const int total = c.s3 + c.pluck + c.both;
        for (int i = 0; i < total; ++i)
        {
            // The clamp sends programs left over after the even spread to the last category, and
            // keeps each category in one unbroken run.
            const int category = std::min(c.categories - 1, i / c.perCategory);
            // Chosen by position: with 30, 30 and 30, programs 0-29 get S3, 30-59 Pluck and 60-89
            // both, where empty settings leave both engines at their defaults.
            const auto& engines = i < c.s3 ? s3Only : i < c.s3 + c.pluck ? pluckOnly : Settings {};
            b.add(words[(size_t) category] + " P" + std::to_string(i), engines);
        }
        const auto faults = joined(checkCategories(b.bank)) + joined(checkEngines(b.bank));
        if (c.faults.empty())
        {
            EXPECT_EQ(faults, "") << c.what;
        }
        for (const char* f : c.faults)
            EXPECT_NE(faults.find(f), std::string::npos) << c.what << " gave:\n" << faults;
    }
}

TEST(BankChecks, figuresHeldToTheirLimits)
{
    struct Case
    {
        const char* name;
        Settings settings;
        std::function<void(Profile&)> figures;
        // Each case names the one check it is meant for, so a figure that would also upset another
        // check does not disturb the result.
        Faults (*check)(const Bank&);
        const char* fault; // nullptr: passes
    };
    const auto arpsOff = Settings { { "Arpeg1Direction", 0.0f }, { "Arpeg2Direction", 0.0f } };
    // Most limits are tried just inside and just outside, such as a tail of 7.95 s against 8.05 s.
    // The key ranges follow from 12.8 keys per unit, rounded down: 5.0 gives key 64 and 4.9 gives
    // 62, an overlap, while 4.6 gives 58 and 4.7 gives 60, which stay apart.
    const Case cases[] = {
        { "PAD Level", {}, [](Profile& f) { f.auditionLufs += 0.99; f.chordLufs = f.auditionLufs; }, checkLevels, nullptr },
        { "PAD Level", {}, [](Profile& f) { f.auditionLufs -= 1.2; }, checkLevels, "-1.20 LU from program 0 (at most 1)" },
        { "PAD Level", {}, [](Profile& f) { f.chordLufs += 4.3; }, checkLevels, "+4.30 LU from program 0 (at most 4)" },
        { "PAD Peak", {}, [](Profile& f) { f.auditionTruePeak = -1.05; }, checkPeaks, nullptr },
        { "PAD Peak", {}, [](Profile& f) { f.auditionTruePeak = -0.9; }, checkPeaks, "true peak -0.90 dBTP, at most -1" },
        { "PAD Peak", {}, [](Profile& f) { f.hotFraction = 0.0011; }, checkPeaks, "poly18 has 0.110 % of samples" },
        { "PAD Peak", {}, [](Profile& f) { f.finite = false; }, checkPeaks, "not finite" },
        { "PAD Tail", {}, [](Profile& f) { f.tail = 7.95; }, checkTails, nullptr },
        { "PAD Tail", {}, [](Profile& f) { f.tail = 8.05; }, checkTails, "program 1 \"PAD Tail\": tail reaches -90 dBFS 8.05 s" },
        { "PAD Slow", {}, [](Profile& f) { f.attack = 0.1; }, checkCategoryPromises, nullptr },
        { "PAD Fast", {}, [](Profile& f) { f.attack = 0.095; }, checkCategoryPromises, "PAD attack 95 ms, at least 100 ms" },
        { "STRINGS Quick", {}, [](Profile& f) { f.attack = 0.015; }, checkCategoryPromises, "STRINGS attack 15 ms, at least 20 ms" },
        { "BRASS Fading", {}, [](Profile& f) { f.sustainDb = -6.5; }, checkCategoryPromises, "BRASS level after 1.5 s held is -6.5 dB" },
        { "ORGAN Held", {}, [](Profile& f) { f.sustainDb = -5.9; f.attack = 0.0; }, checkCategoryPromises, nullptr },
        { "CHOIR Fading", {}, [](Profile& f) { f.sustainDb = -7.0; }, checkCategoryPromises, "CHOIR level after 1.5 s" },
        { "KEYS Ringing", {}, [](Profile& f) { f.decayDb = 29.0; }, checkCategoryPromises, "KEYS held C4 falls 29.0 dB by 3 s, at least 30 dB" },
        { "BELL Ringing", {}, [](Profile& f) { f.decayDb = 12.0; }, checkCategoryPromises, "BELL held C4 falls 12.0 dB" },
        { "PLUCK Short", {}, [](Profile& f) { f.decayDb = 31.0; }, checkCategoryPromises, nullptr },
        { "BASS Mono", plus(s3Only, { { "Osc1MonoPoly", 0.0f } }), {}, checkCategoryPromises, nullptr },
        { "BASS Poly", s3Only, {}, checkCategoryPromises, "BASS must be mono in every heard engine" },
        { "BASS Half", { { "Osc1MonoPoly", 0.0f } }, {}, checkCategoryPromises, "BASS must be mono in every heard engine" },
        { "BASS Thin", plus(s3Only, { { "Osc1MonoPoly", 0.0f } }), [](Profile& f) { f.lowShare = 0.45; }, checkCategoryPromises,
          "BASS has 45 % of its energy below 500 Hz at C2, at least 50 %" },
        { "LEAD Poly", pluckOnly, {}, checkCategoryPromises, "LEAD must be mono or glide" },
        { "LEAD Glide", plus(pluckOnly, { { "Osc2MonophonicPortamento", 1.5f } }), {}, checkCategoryPromises, nullptr },
        { "LEAD Mono", plus(pluckOnly, { { "Osc2Mono", 0.0f } }), {}, checkCategoryPromises, nullptr },
        { "ARP Off", arpsOff, {}, checkCategoryPromises, "ARP needs the arpeggiator of a heard engine on" },
        { "ARP Unheard", plus(plus(s3Only, arpsOff), { { "Arpeg2Direction", 1.0f } }), {}, checkCategoryPromises, "ARP needs" },
        { "ARP Heard", plus(s3Only, { { "Arpeg1Direction", 1.0f } }), [](Profile& f) { f.arpEffectDb = 3.0; }, checkCategoryPromises,
          nullptr },
        { "ARP Gated", plus(s3Only, { { "Arpeg1Direction", 1.0f } }), [](Profile& f) { f.arpEffectDb = 0.0; }, checkCategoryPromises,
          "ARP arpeggio changes the held chord's envelope by 0.0 dB, at least 3 dB" },
        { "LAYER Single", pluckOnly, {}, checkCategoryPromises, "LAYER needs both engines heard, has Pluck" },
        { "SPLIT Apart", { { "Osc1LowerRange", 0.0f }, { "Osc1UpperRange", 4.6f }, { "Osc2LowerRange", 4.7f } }, {}, checkCategoryPromises, nullptr },
        { "SPLIT Overlap", { { "Osc1UpperRange", 5.0f }, { "Osc2LowerRange", 4.9f } }, {}, checkCategoryPromises,
          "SPLIT key ranges overlap: S3 0-64, Pluck 62-127" },
        { "SPLIT Muted", { { "Osc1UpperRange", 4.6f }, { "Osc2LowerRange", 4.7f }, { "Osc2Vol", 0.0f } }, {}, checkCategoryPromises,
          "SPLIT needs both engines heard, has S3" },
        { "FX Anything", {}, [](Profile& f) { f.attack = 0.0; f.decayDb = 0.0; }, checkCategoryPromises, nullptr },
    };
    for (const auto& c : cases)
    {
        // The reference takes index 0, so the case under test is program 1, the number that the
        // tail fault's text expects.
        BankBuilder b;
        b.add("LAYER Reference");
        b.add(c.name, c.settings, c.figures);
        const auto faults = joined(c.check(b.bank));
        if (c.fault == nullptr)
            EXPECT_EQ(faults, "") << c.name;
        else
            EXPECT_NE(faults.find(c.fault), std::string::npos) << c.name << " gave:\n" << faults;
    }
}

TEST(BankChecks, programsThatSoundAlikeOrHoldTheSameValues)
{
    struct Case
    {
        const char* what;
        Settings second;
        std::function<void(Profile&)> figures; // applied to the second program
        const char* fault;
    };
    // The last two differ in Osc1Attack so that the rule on equal values stays silent and the
    // distance alone decides. The first has equal values but is moved far apart in sound, to show
    // that equal values are a fault of their own.
    const Case cases[] = {
        { "same values", {}, [](Profile& f) { f.spectrumDb[20] = 30.0; }, "the same 150 values" },
        { "2.9 dB apart", { { "Osc1Attack", 1.0f } }, nullptr, "sound alike, distance 2.90 dB (at least 3)" },
        { "3.1 dB apart", { { "Osc1Attack", 1.0f } }, nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        BankBuilder b;
        b.add("PAD One");
        b.add("PAD Two", c.second);
        // Taken after both programs are added, because another add could move the profiles and
        // leave this reference dangling. Copying the first program's shapes removes the difference
        // BankBuilder put between them.
        auto& f = b.bank.profiles[1];
        f.spectrumDb = b.bank.profiles[0].spectrumDb;
        f.envelopeDb = b.bank.profiles[0].envelopeDb;
        // The gap is read from the start of the case's label, so rewording a label that begins
        // with "3.1" changes what is tested.
        const double apart = std::string(c.what).rfind("3.1", 0) == 0 ? 3.1 : 2.9;
        // The same offset on every point has that offset as its RMS, and the spectra are equal, so
        // the distance is exactly 2.9 or 3.1 dB.
        for (auto& e : f.envelopeDb)
            e += apart;
        if (c.figures)
            c.figures(f);
        const auto faults = joined(checkDistinct(b.bank));
        if (c.fault == nullptr)
            EXPECT_EQ(faults, "") << c.what;
        else
            EXPECT_NE(faults.find(c.fault), std::string::npos) << c.what << " gave:\n" << faults;
    }
}

// ---- the features on real programs ----

// Hand-made programs whose character is plain from their settings: the measured features
// must tell them apart the way the promises need.
TEST(BankFeatures, handMadeProgramsMeasureTheirCharacter)
{
    const auto arpsOff = Settings { { "Arpeg1Direction", 0.0f }, { "Arpeg2Direction", 0.0f } };
    // The expectations below address these programs by position, so a new one belongs at the end,
    // or the indices and the loop bounds have to move with it.
    const std::vector<Program> programs {
        makeProgram("LAYER FM Piano + Pad H"),
        makeProgram("PAD Slow", plus(plus(s3Only, arpsOff), { { "Osc1Attack", 5.0f }, { "Osc1Sustain", 10.0f } })),
        makeProgram("PLUCK Dry", plus(plus(pluckOnly, arpsOff), { { "Osc2Sustain", 0.0f }, { "Osc2Decay", 4.0f } })),
        makeProgram("FX Cave", { { "Osc1RvbSize", 10.0f }, { "Osc1RvbAmt", 5.0f } }),
        makeProgram("BASS Dark", plus(plus(s3Only, arpsOff), { { "Osc1MonoPoly", 0.0f }, { "Osc1Lowpass", 3.0f } })),
        makeProgram("LEAD Thin", plus(plus(s3Only, arpsOff), { { "Osc1Lowpass", 10.0f }, { "Osc1Hipass", 6.5f } })),
        makeProgram("LAYER Hot", {}, 1.0f),
        makeProgram("ARP Steps", plus(s3Only, { { "Arpeg1Direction", 1.0f }, { "Arpeg1GateOnoff", 0.0f } })),
    };
    std::vector<Profile> profiles(programs.size());
    parallelFor((int) programs.size(), 0, [&](int i) { profiles[(size_t) i] = measureProgram(programs[(size_t) i], PlaySpec {}); });

    const auto& p0 = profiles[0];
    EXPECT_LT(p0.attack, padMinAttack) << "program 0 is no pad";
    EXPECT_LT(p0.decayDb, minDecayDb) << "program 0 holds its notes";
    EXPECT_LE(p0.tail, maxTailSeconds);
    EXPECT_LE(p0.hotFraction, maxHotShare);
    EXPECT_LE(p0.auditionTruePeak, maxTruePeakDb);

    EXPECT_GE(profiles[1].attack, padMinAttack) << "slow attack";
    EXPECT_GE(profiles[1].sustainDb, minSustainDb) << "full sustain";
    EXPECT_GE(profiles[2].decayDb, minDecayDb) << "no sustain, short decay";
    EXPECT_GT(profiles[3].tail, maxTailSeconds) << "the largest reverb rings too long";
    EXPECT_GE(profiles[4].lowShare, bassMinLowShare) << "a dark low note";
    EXPECT_LT(profiles[5].lowShare, bassMinLowShare) << "a thin, high-passed one";
    EXPECT_GT(profiles[5].centroidHz, 2.0 * profiles[4].centroidHz) << "brighter";
    EXPECT_GT(profiles[6].hotFraction, maxHotShare) << "trim 1.0 drives the output saturation";
    EXPECT_GT(profiles[6].chordLufs, p0.chordLufs + 6.0);
    // Exactly zero, not merely small: with no step played, the arpeggio must leave the held
    // chord's envelope untouched.
    EXPECT_EQ(p0.arpEffectDb, 0.0) << "the default gate pattern plays no step";
    EXPECT_GE(profiles[7].arpEffectDb, minArpEffectDb) << "an ungated arpeggio moves the envelope";

    // Stops before "LAYER Hot", which has program 0's values and differs in trim alone. It is
    // checked the other way round below.
    for (size_t i = 1; i < 6; ++i)
        EXPECT_GE(distance(p0, profiles[i]), minDistanceDb) << programs[i].name << " sounds unlike program 0";
    EXPECT_LT(distance(p0, profiles[6]), minDistanceDb) << "the same program, only louder";
}

// ---- the command line ----

namespace
{
// A status of -1 means the tool did not end by itself, for instance because a signal stopped it.
struct ToolRun
{
    int status = -1;
    std::string out;
};

// The arguments go through the shell as they are, so the caller has to quote paths. Both output
// streams end up in one file, which lets the tests search results and error messages alike.
ToolRun runLevelTool(const std::string& args)
{
    const auto outFile = juce::File::createTempFile(".out");
    const auto command = std::string(VESK_LEVEL_PATH) + " " + args + " >" + outFile.getFullPathName().toStdString() + " 2>&1";
    ToolRun r;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be unpacked before
    // it can be compared with 0, 1 or 2.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = outFile.loadFileAsString().toStdString();
    outFile.deleteFile();
    return r;
}
} // namespace

// Levelling a range rewrites only that range's trim lines; the check then passes for it,
// and names the faults of the programs in the range and of the bank as a whole only.
TEST(LevelTool, levelsARangeAndChecksIt)
{
    const juce::TemporaryFile temp(".bank");
    const auto bankFile = temp.getFile();
    // Program 1 has program 0's values at a higher trim, so its levelled trim is known. Program 2
    // is off level and not mono, which shows whether a run stays inside its range.
    const std::string source = "# test bank\n"
                               "program LAYER FM Piano + Pad H\ntrim 0.362\n\n"
                               "program PAD Copy\nabout louder copy of program 0\ntrim 1.0\n\n"
                               "program BASS Poly Low\nphrase melody\ntrim 1.0\nOsc1Lowpass = 3\n";
    ASSERT_TRUE(bankFile.replaceWithData(source.data(), source.size()));
    // Single quotes keep a path with spaces in one piece in the shell command.
    const auto path = "'" + bankFile.getFullPathName().toStdString() + "'";

    const auto levelled = runLevelTool("--bank " + path + " --programs 1-1 --jobs 2");
    ASSERT_EQ(levelled.status, 0) << levelled.out;
    const auto after = bankFile.loadFileAsString().toStdString();
    // The whole text is compared, so a change anywhere else would show. The "about" line is part
    // of the replaced text because "trim 1.0" also occurs in program 2, which must keep it.
    EXPECT_EQ(after, juce::String(source).replace("about louder copy of program 0\ntrim 1.0", "about louder copy of program 0\ntrim 0.362")
                         .toStdString())
        << "only program 1's trim changes, to program 0's own";

    // Levels and promises are judged separately: the levelled program is not off, yet the exit
    // status is 1 because promises are broken. The pair fault names program 0 too, since one of
    // the two programs is in the range.
    const auto checked = runLevelTool("--check --bank " + path + " --programs 1-1 --jobs 2");
    EXPECT_EQ(checked.status, 1) << "the bank as a whole breaks its promises";
    EXPECT_NE(checked.out.find("0 of 1 programs off"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("program 1 \"PAD Copy\": PAD attack"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("program 0 \"LAYER FM Piano + Pad H\" and program 1 \"PAD Copy\": the same 150 values"), std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("the bank has 3 categories, at least 10"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find("program 2 \"BASS"), std::string::npos) << "program 2 is outside the range:\n" << checked.out;

    // Without --programs the check covers program 2 as well, whose trim the first run left at 1.0.
    const auto wholeBank = runLevelTool("--check --bank " + path + " --jobs 2");
    EXPECT_NE(wholeBank.out.find("program 2 \"BASS Poly Low\": BASS must be mono"), std::string::npos) << wholeBank.out;
    EXPECT_NE(wholeBank.out.find("OFF"), std::string::npos) << "program 2 is not levelled:\n" << wholeBank.out;

    // A reversed range is a usage error with status 2, distinct from status 1 for a check that
    // found faults.
    const auto bad = runLevelTool("--programs 5-3 --bank " + path);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.out.find("vesk-level: --programs takes A-B or N"), std::string::npos) << bad.out;
    EXPECT_EQ(bankFile.loadFileAsString().toStdString(), after) << "a failed run writes nothing";
}
