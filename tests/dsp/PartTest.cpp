#include "dsp/Part.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The two settings that the tests vary: the sample rate decides the length of a steal's fade, and
// portamento decides whether a legato change glides or jumps.
struct FakeState
{
    double sampleRate = 44100.0;
    float portamento = 0.0f;
};

struct FakeEnvelope
{
    // A plain number here: the fake voices write 1 when a note starts, a release leaves 4, and
    // silence() leaves 0.
    int stage = 0;
    float level = 0.0f;
};

// Voice that handles retrigger and legato inside start(), like the S3 voice.
struct StartingVoice
{
    // One record per start() call, so a test can check both how often the voice was started and
    // with which arguments.
    struct Call
    {
        int note;
        float velocity;
        float glideFrom;
        bool legato;
    };

    bool active = false;
    bool gate = false;
    int note = -1;
    // The value of the part's note counter when this voice was last given a note, so a smaller age
    // means an older note.
    int age = 0;
    // Pitch in octaves, with key 69 at 5.0; one semitone is 1/12, so key 60 is 4.25.
    float pitch = 5.0f;
    FakeEnvelope env;
    std::vector<Call> calls;

    // Records the call, then jumps straight to the new pitch: glideFrom is stored but not acted
    // on. A test that needs a pitch in mid-glide must write it to the voice itself.
    void start(int n, float velocity, const FakeState&, float glideFrom, bool legato)
    {
        calls.push_back({ n, velocity, glideFrom, legato });
        note = n;
        // A member function body is compiled as if the class were complete, so a Part of this same
        // voice can be named here. The count of 1 just gives access to the static pitchOf.
        pitch = Vesk::Part<StartingVoice, 1>::pitchOf(n);
        active = gate = true;
        // A legato start leaves the envelope where it was, which is what separates it from a fresh
        // note.
        if (! legato)
        {
            env.stage = 1;
            env.level = 0.5f;
        }
    }
};

// Voice with a fade-out on steals, like the Pluck voice.
struct FadingVoice
{
    // Has no legato flag, unlike the other voice's record: a legato change on a sounding string
    // does not go through begin() at all.
    struct Call
    {
        int note;
        float velocity;
        float glideFrom;
    };

    bool active = false;
    bool gate = false;
    int note = -1;
    int age = 0;
    float pitch = 5.0f;
    // Where a glide ends. A legato change sets this at once and leaves pitch behind when
    // portamento is on.
    float targetPitch = 5.0f;
    // The note waiting for the fade to finish, with its velocity and glide origin in the next two
    // fields; -1 is the value before any note has been queued.
    int pendingNote = -1;
    float pendingVelocity = 0.0f;
    float pendingGlideFrom = 0.0f;
    // Set when the key goes up while its note is still waiting for the fade, so that the release
    // belongs to the pending note and not to the one fading out.
    bool pendingRelease = false;
    // Samples still to fade; 0 means that no fade is running. Nothing in this fake counts it down.
    int fadeLeft = 0;
    int fadeLength = 0;
    bool envDelayPending = false;
    // The exciter is kept apart from the others at note-off: it is left to run out, while the amp,
    // the harmonics and a still running transient go to their release.
    FakeEnvelope exciterEnv, ampEnv, harmonicsEnv, transientEnv;
    std::vector<Call> begins;

    // Starts the string immediately and cancels a running fade by clearing fadeLeft. The pending
    // fields keep their old values, so they mean something only while fadeLeft is above 0.
    void begin(int n, float velocity, const FakeState&, float glideFrom)
    {
        begins.push_back({ n, velocity, glideFrom });
        note = n;
        targetPitch = pitch = Vesk::Part<FadingVoice, 1>::pitchOf(n);
        active = gate = true;
        fadeLeft = 0;
        exciterEnv.stage = ampEnv.stage = harmonicsEnv.stage = transientEnv.stage = 1;
    }
};

using S3Like = Vesk::Part<StartingVoice, 12>;
using PluckLike = Vesk::Part<FadingVoice, 6>;

// ---- poly voice choice ----

struct VoiceSetup
{
    // The three fields the choice depends on: an inactive voice is free, an active one without its
    // gate is in its release, and one with both is held.
    bool active;
    bool gate;
    int age;
};

struct ChoiceCase
{
    const char* what;
    std::vector<VoiceSetup> voices; // four voices
    int expected;
};

TEST(PartPoly, ChoosesFreeThenOldestReleasedThenOldestHeld)
{
    // Each row adds one rule or tie-break. In the last, 0x80000000 and -1 are negative as signed
    // ints and would look oldest, but as unsigned values they are the largest ages, so the voice
    // with age 5 is chosen.
    const std::vector<ChoiceCase> cases {
        { "all idle: voice 0", { { false, false, 0 }, { false, false, 0 }, { false, false, 0 }, { false, false, 0 } }, 0 },
        { "first idle voice in index order", { { true, true, 1 }, { true, false, 2 }, { false, false, 9 }, { false, false, 0 } }, 2 },
        { "all held: oldest", { { true, true, 4 }, { true, true, 2 }, { true, true, 3 }, { true, true, 5 } }, 1 },
        { "released beats held even when younger", { { true, true, 1 }, { true, true, 2 }, { true, false, 9 }, { true, true, 3 } }, 2 },
        { "two released, ages 5 and 3: age 3", { { true, true, 1 }, { true, false, 5 }, { true, true, 2 }, { true, false, 3 } }, 3 },
        { "equal ages: lower index", { { true, true, 7 }, { true, true, 7 }, { true, true, 7 }, { true, true, 7 } }, 0 },
        { "released voice 0 kept against held older ones", { { true, false, 8 }, { true, true, 1 }, { true, true, 2 }, { true, true, 3 } }, 0 },
        { "ages compare unsigned", { { true, true, (int) 0x80000000u }, { true, true, 5 }, { true, true, -1 }, { true, true, 6 } }, 1 },
    };

    for (const auto& c : cases)
    {
        Vesk::Part<StartingVoice, 4> part;
        // The fields are written directly, with no notes played, so the choice is tested apart
        // from the counter and the note handling. The bound of 4 must match both the part's size
        // and the rows of the table.
        for (size_t i = 0; i < 4; ++i)
        {
            part.voices[i].active = c.voices[i].active;
            part.voices[i].gate = c.voices[i].gate;
            part.voices[i].age = c.voices[i].age;
        }
        EXPECT_EQ(part.chooseVoice(), c.expected) << c.what;
    }
}

TEST(PartPoly, ThirteenthNoteTakesTheFirstNotesVoice)
{
    S3Like part;
    FakeState state;
    // Fills all twelve voices in index order, which gives voice 0 the lowest age and makes it the
    // one to steal.
    for (int i = 0; i < 12; ++i)
        part.noteOn(48 + i, 1.0f, state, false, false);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(part.voices[(size_t) i].note, 48 + i);

    part.noteOn(72, 1.0f, state, false, false);
    EXPECT_EQ(part.voices[0].note, 72);
    EXPECT_EQ(part.voices[0].calls.size(), 2u);
}

TEST(PartPoly, ReleasedVoiceIsStolenBeforeOlderHeldOnes)
{
    S3Like part;
    FakeState state;
    for (int i = 0; i < 12; ++i)
        part.noteOn(48 + i, 1.0f, state, false, false);
    part.noteOff(55, state, false, false); // voice 7, the youngest but for four
    EXPECT_FALSE(part.voices[7].gate);
    EXPECT_EQ(part.voices[7].env.stage, 4);

    // Voice 7 is released but still active, so there is no free voice and the choice falls to the
    // released one, although voices 0 to 6 are older.
    part.noteOn(72, 1.0f, state, false, false);
    EXPECT_EQ(part.voices[7].note, 72);
    EXPECT_EQ(part.voices[0].note, 48);
}

TEST(PartPoly, GlidesFromTheEnginesLastNoteWhicheverVoicePlayedIt)
{
    S3Like part;
    FakeState state;
    part.noteOn(60, 1.0f, state, false, false);
    part.noteOn(67, 1.0f, state, false, false);
    EXPECT_FLOAT_EQ(part.voices[0].calls.back().glideFrom, -100.0f); // first note: no glide
    EXPECT_FLOAT_EQ(part.voices[1].calls.back().glideFrom, S3Like::pitchOf(60));
    EXPECT_FALSE(part.voices[1].calls.back().legato);
    EXPECT_FLOAT_EQ(part.lastPitch, S3Like::pitchOf(67));
    EXPECT_TRUE(part.heldNotes.empty()); // poly leaves the stack alone
    EXPECT_EQ(part.counter, 2u);
    EXPECT_EQ(part.voices[1].age, 2);
}

TEST(PartPoly, SameNoteTakesItsOwnVoiceAndNoteOffReleasesAll)
{
    S3Like part;
    FakeState state;
    part.noteOn(60, 1.0f, state, false, false);
    part.noteOn(60, 1.0f, state, false, false);
    // 188 is 60 + 128: the same pitch as key 60 but a different note number, so it survives that
    // key's note-off.
    part.noteOn(188, 1.0f, state, false, false); // arpeggio note on the same key
    part.noteOff(60, state, false, false);
    EXPECT_FALSE(part.voices[0].gate);
    EXPECT_FALSE(part.voices[1].gate);
    EXPECT_TRUE(part.voices[2].gate); // 60 + 128 is not matched by the key's note-off
    EXPECT_FLOAT_EQ(part.lastPitch, S3Like::pitchOf(60));

    part.noteOff(61, state, false, false); // no voice holds it: nothing changes
    EXPECT_TRUE(part.voices[2].gate);
}

TEST(PartPoly, PitchOfArpeggioNotesIsTheKeysPitch)
{
    EXPECT_FLOAT_EQ(S3Like::pitchOf(69), 5.0f);
    EXPECT_FLOAT_EQ(S3Like::pitchOf(69 + 128), 5.0f);
    EXPECT_FLOAT_EQ(S3Like::pitchOf(60), 5.0f - 9.0f / 12.0f);
}

// ---- mono, voice that starts itself (S3 shape) ----

enum class Expect
{
    start,   // voice 0 got a start call with the expected arguments
    release, // voice 0 was released
    nothing  // no start call and the gate unchanged
};

// One key event and its outcome. The velocity of a note-off is not used, and startNote,
// startVelocity and legato are compared only when a start is expected.
struct MonoStep
{
    bool on;
    int note;
    float velocity;
    Expect expect;
    int startNote;
    float startVelocity;
    bool legato;
};

struct MonoCase
{
    const char* what;
    bool retrigger;
    std::vector<MonoStep> steps;
};

TEST(PartMono, StackLegatoAndRetrigger)
{
    // Follow the first case: the held keys go 60, then 60 and 64, then 60 again when 64 is let go.
    // That return starts 60 with velocity 0.8, since the last note-on's velocity is kept and not
    // one per key. Letting go of 60 leaves no key, so the voice is released.
    const std::vector<MonoCase> cases {
        { "legato: 64 over 60, back to 60 with 64's velocity",
          false,
          { { true, 60, 0.5f, Expect::start, 60, 0.5f, false },
            { true, 64, 0.8f, Expect::start, 64, 0.8f, true },
            { false, 64, 0.0f, Expect::start, 60, 0.8f, true },
            { false, 60, 0.0f, Expect::release, 0, 0.0f, false } } },
        { "retrigger: a new envelope at each change",
          true,
          { { true, 60, 0.5f, Expect::start, 60, 0.5f, false },
            { true, 64, 0.8f, Expect::start, 64, 0.8f, false },
            { false, 64, 0.0f, Expect::start, 60, 0.8f, false },
            { false, 60, 0.0f, Expect::release, 0, 0.0f, false } } },
        { "releasing a key that is not sounding changes nothing",
          false,
          { { true, 60, 0.5f, Expect::start, 60, 0.5f, false },
            { true, 64, 0.6f, Expect::start, 64, 0.6f, true },
            { false, 60, 0.0f, Expect::nothing, 0, 0.0f, false },
            { false, 64, 0.0f, Expect::release, 0, 0.0f, false } } },
        { "returns to the most recently pressed remaining key",
          false,
          { { true, 60, 0.3f, Expect::start, 60, 0.3f, false },
            { true, 62, 0.4f, Expect::start, 62, 0.4f, true },
            { true, 64, 0.5f, Expect::start, 64, 0.5f, true },
            { false, 64, 0.0f, Expect::start, 62, 0.5f, true },
            { false, 62, 0.0f, Expect::start, 60, 0.5f, true },
            { false, 60, 0.0f, Expect::release, 0, 0.0f, false } } },
        { "a key pressed again moves to the top of the stack",
          false,
          { { true, 60, 0.3f, Expect::start, 60, 0.3f, false },
            { true, 62, 0.4f, Expect::start, 62, 0.4f, true },
            { true, 60, 0.5f, Expect::start, 60, 0.5f, true },
            { false, 60, 0.0f, Expect::start, 62, 0.5f, true } } },
        { "arpeggio note over a held key, back to the key on its note-off",
          false,
          { { true, 60, 0.7f, Expect::start, 60, 0.7f, false },
            { true, 64 + 128, 0.9f, Expect::start, 64 + 128, 0.9f, true },
            { false, 64 + 128, 0.0f, Expect::start, 60, 0.9f, true },
            { true, 67 + 128, 0.6f, Expect::start, 67 + 128, 0.6f, true } } },
        { "after the stack empties the next note starts afresh",
          false,
          { { true, 60, 0.7f, Expect::start, 60, 0.7f, false },
            { false, 60, 0.0f, Expect::release, 0, 0.0f, false },
            { true, 64, 0.2f, Expect::start, 64, 0.2f, false } } },
    };

    for (const auto& c : cases)
    {
        // A new part for each case, because held keys, last velocity and last pitch would
        // otherwise carry over into the next one.
        S3Like part;
        FakeState state;
        auto& v = part.voices[0];
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& s = c.steps[i];
            // The call list grows through the whole case, so a step is judged by how much it
            // added. Without the earlier gate value, a step expected to do nothing could not be
            // told from one that changed the gate.
            const size_t callsBefore = v.calls.size();
            const bool gateBefore = v.gate;
            if (s.on)
                part.noteOn(s.note, s.velocity, state, true, c.retrigger);
            else
                part.noteOff(s.note, state, true, c.retrigger);

            SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(i));
            switch (s.expect)
            {
                case Expect::start:
                    // This must stop the test on failure, since back() on an empty list is
                    // undefined.
                    ASSERT_EQ(v.calls.size(), callsBefore + 1);
                    EXPECT_EQ(v.calls.back().note, s.startNote);
                    EXPECT_FLOAT_EQ(v.calls.back().velocity, s.startVelocity);
                    EXPECT_EQ(v.calls.back().legato, s.legato);
                    EXPECT_TRUE(v.gate);
                    break;
                case Expect::release:
                    EXPECT_EQ(v.calls.size(), callsBefore);
                    EXPECT_FALSE(v.gate);
                    EXPECT_EQ(v.env.stage, 4);
                    break;
                case Expect::nothing:
                    EXPECT_EQ(v.calls.size(), callsBefore);
                    EXPECT_EQ(v.gate, gateBefore);
                    break;
            }
        }
        for (size_t i = 1; i < part.voices.size(); ++i)
            EXPECT_TRUE(part.voices[i].calls.empty()) << c.what << ": mono uses voice 0 only";
    }
}

TEST(PartMono, GlideOrigins)
{
    S3Like part;
    FakeState state;
    auto& v = part.voices[0];

    part.noteOn(60, 1.0f, state, true, false);
    EXPECT_FLOAT_EQ(v.calls.back().glideFrom, -100.0f); // nothing played before

    // Differs from pitchOf(60), which is 4.25, so the next check can tell the voice's own pitch
    // from the part's last note pitch.
    v.pitch = 4.9f; // somewhere along a glide
    part.noteOn(64, 1.0f, state, true, false);
    EXPECT_FLOAT_EQ(v.calls.back().glideFrom, 4.9f); // from the sounding pitch

    v.pitch = 4.95f;
    part.noteOff(64, state, true, false);
    EXPECT_FLOAT_EQ(v.calls.back().glideFrom, 4.95f); // a returning key glides too
    EXPECT_FLOAT_EQ(part.lastPitch, S3Like::pitchOf(64)); // ...but is not a new noteOn
    EXPECT_EQ(part.counter, 2u);

    part.noteOff(60, state, true, false);
    // The voice last started key 60 (4.25), while the last note-on was 64 (about 4.583). Once the
    // voice is idle, the glide origin comes from the note-on, so the two sources give different
    // answers here.
    v.active = false; // the release ended
    part.noteOn(67, 1.0f, state, true, false);
    EXPECT_FLOAT_EQ(v.calls.back().glideFrom, S3Like::pitchOf(64)); // idle voice: the last note's pitch
    EXPECT_FALSE(v.calls.back().legato);
}

TEST(PartMono, ReleasingVoiceIsReusedWithoutLegato)
{
    S3Like part;
    FakeState state;
    part.noteOn(60, 1.0f, state, true, false);
    part.noteOff(60, state, true, false);
    ASSERT_TRUE(part.voices[0].active); // still in its release
    part.noteOn(62, 1.0f, state, true, false);
    EXPECT_FALSE(part.voices[0].calls.back().legato);
    EXPECT_FLOAT_EQ(part.voices[0].calls.back().glideFrom, S3Like::pitchOf(60)); // its current pitch
}

TEST(PartMono, PolyToMonoSwitchLeavesOtherVoicesGated)
{
    S3Like part;
    FakeState state;
    // The poly notes put 60 on voice 0 and 64 on voice 1 and leave the held-key stack empty, so
    // the mono note-off that follows has neither a key to return to nor a match on voice 0.
    part.noteOn(60, 1.0f, state, false, false);
    part.noteOn(64, 1.0f, state, false, false);
    part.noteOff(64, state, true, false); // mono path: voice 0 holds 60, so nothing happens
    EXPECT_TRUE(part.voices[1].gate);
    part.noteOff(64, state, false, false); // back in poly: released normally
    EXPECT_FALSE(part.voices[1].gate);
}

TEST(PartSilence, StopsEveryVoiceAndKeepsVelocityAndCounter)
{
    S3Like part;
    FakeState state;
    part.noteOn(60, 0.4f, state, true, false);
    part.noteOn(64, 0.6f, state, true, false);
    // Mixes the modes on purpose: voice 0 is busy with the mono notes, so this poly note goes to
    // voice 1 and silence() has two sounding voices to stop.
    part.noteOn(70, 1.0f, state, false, false);
    part.silence();

    for (const auto& v : part.voices)
    {
        EXPECT_FALSE(v.active);
        EXPECT_EQ(v.env.stage, 0);
        EXPECT_EQ(v.env.level, 0.0f);
    }
    EXPECT_TRUE(part.heldNotes.empty());
    EXPECT_FLOAT_EQ(part.lastPitch, -100.0f);
    // The velocity of the last mono note. The poly note played at 1.0 did not replace it.
    EXPECT_FLOAT_EQ(part.lastVelocity, 0.6f);
    EXPECT_EQ(part.counter, 3u);

    part.noteOn(62, 1.0f, state, false, false);
    EXPECT_FLOAT_EQ(part.voices[0].calls.back().glideFrom, -100.0f);
}

// ---- fading voice (Pluck shape) ----

TEST(PartFade, PolyStealFadesTheStringOutFirst)
{
    // With a single voice, any second note has to steal it.
    Vesk::Part<FadingVoice, 1> part;
    FakeState state;
    state.portamento = 0.0f;
    auto& v = part.voices[0];

    part.noteOn(60, 0.5f, state, false, false);
    ASSERT_EQ(v.begins.size(), 1u);

    part.noteOn(64, 0.7f, state, false, false);
    EXPECT_EQ(v.begins.size(), 1u); // no cut: the new note waits for the fade
    // 4 ms at 44100 Hz is 176.4 samples, cut to 176.
    EXPECT_EQ(v.fadeLeft, 176);
    EXPECT_EQ(v.fadeLength, 176);
    EXPECT_EQ(v.note, 64);
    EXPECT_TRUE(v.gate);
    EXPECT_EQ(v.pendingNote, 64);
    EXPECT_FLOAT_EQ(v.pendingVelocity, 0.7f);
    // The inner parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the comma in the template argument list.
    EXPECT_FLOAT_EQ(v.pendingGlideFrom, (Vesk::Part<FadingVoice, 1>::pitchOf(60)));
    EXPECT_FALSE(v.pendingRelease);

    // Any value other than 176 would do: it shows that a further steal does not restart the fade,
    // which would put off the pending note again and again during fast playing.
    v.fadeLeft = 100; // partway through the fade
    part.noteOn(67, 0.9f, state, false, false);
    EXPECT_EQ(v.fadeLeft, 100); // the fade keeps running
    EXPECT_EQ(v.pendingNote, 67); // only the last note will begin
    EXPECT_FLOAT_EQ(v.pendingVelocity, 0.9f);

    part.noteOff(67, state, false, false);
    EXPECT_TRUE(v.pendingRelease);
    EXPECT_FALSE(v.gate);
    EXPECT_EQ(v.ampEnv.stage, 1); // the fading note is not released, the pending one is
}

TEST(PartFade, FadeLengthIsFourMillisecondsAndAtLeastOneSample)
{
    struct Case
    {
        double sampleRate;
        int expected;
    };
    // At 100 Hz the fade works out at 0.4 samples. It is raised to 1 because a fadeLeft of 0 would
    // mean that no fade is running.
    for (const auto& c : { Case { 44100.0, 176 }, Case { 48000.0, 192 }, Case { 96000.0, 384 }, Case { 100.0, 1 } })
    {
        Vesk::Part<FadingVoice, 1> part;
        FakeState state;
        state.sampleRate = c.sampleRate;
        part.noteOn(60, 1.0f, state, false, false);
        part.noteOn(62, 1.0f, state, false, false);
        EXPECT_EQ(part.voices[0].fadeLength, c.expected) << c.sampleRate;
    }
}

TEST(PartFade, ReleaseOfASoundingString)
{
    Vesk::Part<FadingVoice, 6> part;
    FakeState state;
    part.noteOn(60, 1.0f, state, false, false);
    auto& v = part.voices[0];
    v.envDelayPending = true;
    // A finished envelope must stay at 0: moving it to its release stage would wake it up again.
    v.transientEnv.stage = 0; // already finished on its own
    part.noteOff(60, state, false, false);
    EXPECT_FALSE(v.gate);
    EXPECT_FALSE(v.envDelayPending);
    EXPECT_EQ(v.ampEnv.stage, 4);
    EXPECT_EQ(v.harmonicsEnv.stage, 4);
    EXPECT_EQ(v.transientEnv.stage, 0);
    EXPECT_EQ(v.exciterEnv.stage, 1); // the exciter runs out by itself
}

struct FadeMonoStep
{
    bool on;
    int note;
    float velocity;
    int begins;      // begin calls so far
    int fadeLeft;    // after the step
    int pendingNote; // -1: not looked at
    // Compared with the voice's note field, which takes the new note as soon as it is queued, even
    // while the previous string is still fading.
    int soundingNote;
};

struct FadeMonoCase
{
    const char* what;
    bool retrigger;
    std::vector<FadeMonoStep> steps;
};

TEST(PartFade, MonoLegatoRetargetsAndRetriggerFades)
{
    // In the legato case the string begins once and later changes just move its note. In the
    // retrigger case 64 starts a fade of 176 samples, and letting it go swaps the pending note to
    // 60 without touching the fade, still with a single begin.
    const std::vector<FadeMonoCase> cases {
        { "legato: the string keeps ringing",
          false,
          { { true, 60, 0.5f, 1, 0, -1, 60 },
            { true, 64, 0.8f, 1, 0, -1, 64 },
            { false, 64, 0.0f, 1, 0, -1, 60 } } },
        { "retrigger: each change fades out first",
          true,
          { { true, 60, 0.5f, 1, 0, -1, 60 },
            { true, 64, 0.8f, 1, 176, 64, 64 },
            { false, 64, 0.0f, 1, 176, 60, 60 } } },
    };

    for (const auto& c : cases)
    {
        PluckLike part;
        FakeState state;
        auto& v = part.voices[0];
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& s = c.steps[i];
            if (s.on)
                part.noteOn(s.note, s.velocity, state, true, c.retrigger);
            else
                part.noteOff(s.note, state, true, c.retrigger);
            SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(i));
            EXPECT_EQ((int) v.begins.size(), s.begins);
            EXPECT_EQ(v.fadeLeft, s.fadeLeft);
            if (s.pendingNote >= 0)
            {
                EXPECT_EQ(v.pendingNote, s.pendingNote);
            }
            EXPECT_EQ(v.note, s.soundingNote);
            // Key 60 is held through all the steps, so the voice never loses its gate.
            EXPECT_TRUE(v.gate);
            EXPECT_TRUE(v.active);
        }
    }
}

TEST(PartFade, LegatoTargetsThePitchAndGlidesOnlyWithPortamento)
{
    for (const float portamento : { 0.0f, 3.0f })
    {
        PluckLike part;
        FakeState state;
        state.portamento = portamento;
        auto& v = part.voices[0];
        part.noteOn(60, 1.0f, state, true, false);
        // Lies between the pitches of 60 (4.25) and 72 (5.25). Without portamento the pitch must
        // jump to 5.25; with it, the pitch stays at 4.3 and only the target moves.
        v.pitch = 4.3f; // sounding pitch
        part.noteOn(72, 1.0f, state, true, false);
        EXPECT_FLOAT_EQ(v.targetPitch, PluckLike::pitchOf(72));
        EXPECT_FLOAT_EQ(v.pitch, portamento > 0.0f ? 4.3f : PluckLike::pitchOf(72)) << portamento;
    }
}

TEST(PartFade, LegatoChangeDuringAFadeKeepsThePendingGlideOrigin)
{
    PluckLike part;
    FakeState state;
    auto& v = part.voices[0];
    part.noteOn(60, 1.0f, state, true, true);
    part.noteOn(64, 1.0f, state, true, true); // retrigger: fade, pending 64 gliding from 60
    ASSERT_GT(v.fadeLeft, 0);
    const float origin = v.pendingGlideFrom;
    // Moves the pitch away from the stored origin of 4.25, so that an origin taken afresh at the
    // next note would show up as 3.0.
    v.pitch = 3.0f;
    part.noteOn(67, 1.0f, state, true, false); // now legato: queued behind the fade
    EXPECT_EQ(v.pendingNote, 67);
    EXPECT_FLOAT_EQ(v.pendingGlideFrom, origin);
    EXPECT_EQ(v.begins.size(), 1u);
}

TEST(PartFade, MonoReturnToIdleVoiceBeginsAfresh)
{
    PluckLike part;
    FakeState state;
    auto& v = part.voices[0];
    part.noteOn(60, 0.3f, state, true, true);
    part.noteOn(64, 0.6f, state, true, true);
    v.fadeLeft = 0;
    // Note 64 was still waiting and never began, so the count stands at 1 here. With the voice
    // idle there is nothing to fade, and the return to 60 calls begin() directly, with the last
    // velocity, 0.6, not the 0.3 that 60 was played with.
    v.active = false; // the old note ran out and nothing is pending any more
    part.noteOff(64, state, true, true);
    ASSERT_EQ(v.begins.size(), 2u);
    EXPECT_EQ(v.begins.back().note, 60);
    EXPECT_FLOAT_EQ(v.begins.back().velocity, 0.6f);
}

TEST(PartFade, SilenceClearsTheFade)
{
    Vesk::Part<FadingVoice, 1> part;
    FakeState state;
    part.noteOn(60, 1.0f, state, false, false);
    // Gives silence() a level to clear; the fake's begin() leaves it at 0, and the check below
    // would pass without this.
    part.voices[0].ampEnv.level = 0.7f;
    // The same key again on the only voice is a steal like any other, so a fade is running when
    // silence() is called.
    part.noteOn(60, 1.0f, state, false, false);
    part.silence();
    for (const auto& v : part.voices)
    {
        EXPECT_FALSE(v.active);
        EXPECT_EQ(v.fadeLeft, 0);
        EXPECT_EQ(v.ampEnv.stage, 0);
        EXPECT_EQ(v.ampEnv.level, 0.0f);
    }
}
} // namespace
