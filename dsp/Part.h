#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vesk
{
namespace detail
{
// Voices whose note changes fade the old note out first (the Pluck string) carry a
// fade counter; the others (S3) handle a retrigger inside their own start().
template <typename V, typename = void>
struct FadesOut : std::false_type
{
};

template <typename V>
struct FadesOut<V, std::void_t<decltype(std::declval<V&>().fadeLeft)>> : std::true_type
{
};
} // namespace detail

// The voice allocator of one engine. Poly: a free voice, else the oldest released one,
// else the oldest held one. Mono: always voice 0, with a stack of held notes, legato or
// retriggered changes and glide from the sounding pitch. Notes arrive as plain numbers;
// arpeggio notes are raised by 128 so that they never match a played key.
template <typename Voice, int N>
class Part
{
public:
    std::array<Voice, N> voices {};  // voice 0 is the mono voice
    std::vector<int> heldNotes;      // mono note stack: every held note once, most recent last
    float lastPitch = -100.0f;       // pitch of the last note started by noteOn; -100 none
    float lastVelocity = 1.0f;       // velocity of the last mono note-on
    uint32_t counter = 0;            // age stamps, one per noteOn

    // Room for every note number (keys and arpeggio notes) at once, so the stack never
    // grows while playing.
    static constexpr std::size_t stackCapacity = 256;

    Part() { heldNotes.reserve(stackCapacity); }

    // Pitch in octaves (5 = A4) of a note number; arpeggio notes share their key's pitch.
    static float pitchOf(int note) { return (float) (note % 128 - 69) / 12.0f + 5.0f; }

    // Every voice stops at once, without release; the stack is emptied.
    void silence()
    {
        for (auto& v : voices)
        {
            v.active = false;
            if constexpr (detail::FadesOut<Voice>::value)
            {
                v.fadeLeft = 0;
                v.ampEnv.stage = 0;
                v.ampEnv.level = 0.0f;
            }
            else
            {
                v.env.stage = 0;
                v.env.level = 0.0f;
            }
        }
        heldNotes.clear();
        lastPitch = -100.0f;
    }

    template <typename State>
    void noteOn(int note, float velocity, const State& state, bool mono, bool retrigger)
    {
        if (mono)
        {
            auto& v = voices[0];
            const bool legato = ! heldNotes.empty() && ! retrigger && v.active && v.gate;
            removeFromStack(note);
            heldNotes.push_back(note);
            lastVelocity = velocity;
            const float glideFrom = v.active ? v.pitch : lastPitch;
            put(v, note, velocity, state, glideFrom, legato);
            stamp(v);
        }
        else
        {
            auto& v = voices[(std::size_t) chooseVoice()];
            put(v, note, velocity, state, lastPitch, false);
            stamp(v);
        }
        lastPitch = pitchOf(note);
    }

    template <typename State>
    void noteOff(int note, const State& state, bool mono, bool retrigger)
    {
        if (! mono)
        {
            for (auto& v : voices)
                if (v.active && v.gate && v.note == note)
                    release(v);
            return;
        }

        removeFromStack(note);
        auto& v = voices[0];
        if (v.note != note)
            return; // a key that is not sounding was released

        if (heldNotes.empty())
        {
            release(v);
            return;
        }

        // The most recent remaining key returns; ages and lastPitch stay as they are.
        const int back = heldNotes.back();
        const float glideFrom = v.pitch;
        const float velocity = lastVelocity;

        if constexpr (detail::FadesOut<Voice>::value)
        {
            if (v.fadeLeft > 0)
                queueBehindFade(v, back, velocity, glideFrom, ! retrigger);
            else if (! retrigger)
                retarget(v, back, state, glideFrom);
            else if (v.active)
                startFade(v, back, velocity, state, glideFrom);
            else
                v.begin(back, velocity, state, glideFrom);
        }
        else
        {
            v.start(back, velocity, state, glideFrom, ! retrigger);
        }
    }

    // Poly choice: the first idle voice; when all sound, the oldest released voice, else
    // the oldest held one (lower index on equal ages).
    int chooseVoice() const
    {
        for (int i = 0; i < N; ++i)
            if (! voices[(std::size_t) i].active)
                return i;

        int best = 0;
        for (int i = 1; i < N; ++i)
        {
            const auto& b = voices[(std::size_t) best];
            const auto& v = voices[(std::size_t) i];
            if ((b.gate && ! v.gate) || (b.gate == v.gate && (uint32_t) v.age < (uint32_t) b.age))
                best = i;
        }
        return best;
    }

private:
    void removeFromStack(int note)
    {
        heldNotes.erase(std::remove(heldNotes.begin(), heldNotes.end(), note), heldNotes.end());
    }

    void stamp(Voice& v)
    {
        ++counter;
        v.age = (decltype(v.age)) counter;
    }

    template <typename State>
    void put(Voice& v, int note, float velocity, const State& state, float glideFrom, bool legato)
    {
        if constexpr (detail::FadesOut<Voice>::value)
        {
            if (v.fadeLeft > 0)
                queueBehindFade(v, note, velocity, glideFrom, legato);
            else if (legato)
                retarget(v, note, state, glideFrom);
            else if (v.active)
                startFade(v, note, velocity, state, glideFrom);
            else
                v.begin(note, velocity, state, glideFrom);
        }
        else
        {
            v.start(note, velocity, state, glideFrom, legato);
        }
    }

    // A fade-out is running: the new note replaces the pending one. A legato change keeps
    // the pending note's glide origin.
    static void queueBehindFade(Voice& v, int note, float velocity, float glideFrom, bool legato)
    {
        v.note = note;
        v.gate = true;
        if (legato)
            glideFrom = v.pendingGlideFrom;
        setPending(v, note, velocity, glideFrom);
    }

    // Legato: the string keeps ringing and follows the new pitch.
    template <typename State>
    static void retarget(Voice& v, int note, const State& state, float glideFrom)
    {
        v.note = note;
        v.targetPitch = pitchOf(note);
        v.pitch = (glideFrom > -50.0f && state.portamento > 0.0f) ? glideFrom : v.targetPitch;
        v.active = true;
        v.gate = true;
    }

    // Steal of a sounding string: 4 ms linear fade-out, then the pending note begins.
    template <typename State>
    static void startFade(Voice& v, int note, float velocity, const State& state, float glideFrom)
    {
        v.note = note;
        v.gate = true;
        setPending(v, note, velocity, glideFrom);
        const int fade = std::max(1, (int) (0.004 * state.sampleRate)); // 176 samples at 44.1k
        v.fadeLeft = fade;
        v.fadeLength = fade;
    }

    static void setPending(Voice& v, int note, float velocity, float glideFrom)
    {
        v.pendingNote = note;
        v.pendingVelocity = velocity;
        v.pendingGlideFrom = glideFrom;
        v.pendingRelease = false;
    }

    static void release(Voice& v)
    {
        v.gate = false;
        if constexpr (detail::FadesOut<Voice>::value)
        {
            if (v.fadeLeft > 0)
            {
                v.pendingRelease = true; // the note behind the fade begins released
                return;
            }
            v.envDelayPending = false;
            for (auto* env : { &v.ampEnv, &v.harmonicsEnv, &v.transientEnv })
                if (env->stage != 0)
                    env->stage = 4;
        }
        else
        {
            if (v.env.stage != 0)
                v.env.stage = 4;
        }
    }
};
} // namespace Vesk
