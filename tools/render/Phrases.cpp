#include "Phrases.h"

#include <array>
#include <vector>

namespace VeskRender
{
namespace
{
constexpr int channel = 1;

void note(Score& score, int key, int velocity, double on, double off)
{
    score.add(on, juce::MidiMessage::noteOn(channel, key, (juce::uint8) velocity));
    score.add(off, juce::MidiMessage::noteOff(channel, key));
}

// C major triad (C4 E4 G4) held for the given time.
void triad(Score& score, double seconds)
{
    for (int key : { 60, 64, 67 })
        note(score, key, 100, 0.0, seconds);
}

// A legato line: each note is released 20 ms after the next one starts.
void melody(Score& score)
{
    const std::array<int, 10> keys { 60, 62, 64, 65, 67, 69, 67, 64, 62, 60 };
    const double step = 0.3, overlap = 0.02;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const double on = (double) i * step;
        const bool last = i + 1 == keys.size();
        note(score, keys[i], 90 + (int) (i % 3) * 10, on, on + (last ? 2.0 * step : step + overlap));
    }
}

// One note held for 4 s: C4 for the held-note figures (attack, decay), C2 for basses.
void held(Score& score, int key)
{
    note(score, key, 100, 0.0, 4.0);
}

// count notes, three semitones apart from E2, entering 20 ms apart and all held to 3 s.
void poly(Score& score, int count)
{
    for (int i = 0; i < count; ++i)
        note(score, 40 + 3 * i, 100, 0.02 * i, 3.0);
}

// A dense random passage over 20 s with a fixed seed: note starts 5 to 80 ms apart, lengths
// 50 ms to 2.05 s, keys 24..107, never more than 24 notes at once, and a pitch wheel that
// moves now and then and ends centred.
void stress(Score& score)
{
    constexpr double length = 20.0;
    constexpr int maxHeld = 24;
    juce::Random random(0x5eed1234);

    struct Held { int key; double off; };
    std::vector<Held> held;

    double t = 0.0;
    while (t < length - 0.05)
    {
        // Drop the notes that have ended by now.
        for (size_t i = held.size(); i-- > 0;)
            if (held[i].off <= t)
                held.erase(held.begin() + (std::ptrdiff_t) i);

        if ((int) held.size() < maxHeld)
        {
            int key = 0;
            bool free = false;
            for (int attempt = 0; attempt < 16 && ! free; ++attempt)
            {
                key = 24 + random.nextInt(84);
                free = true;
                for (const auto& h : held)
                    free = free && h.key != key;
            }

            if (free)
            {
                const double off = juce::jmin(length, t + 0.05 + 2.0 * random.nextDouble());
                note(score, key, 20 + random.nextInt(108), t, off);
                held.push_back({ key, off });
            }
        }

        if (random.nextInt(40) == 0)
            score.add(t, juce::MidiMessage::pitchWheel(channel, random.nextInt(16384)));

        t += 0.005 + 0.075 * random.nextDouble();
    }

    score.add(length, juce::MidiMessage::pitchWheel(channel, 8192));
}
} // namespace

juce::StringArray phraseNames()
{
    return { "chord", "melody", "poly12", "poly18", "arp", "stress", "held", "low" };
}

bool isPhraseName(const juce::String& name)
{
    return phraseNames().contains(name);
}

Score buildPhrase(const juce::String& name, double bpm)
{
    Score score;
    score.tempo = TempoMap(bpm);

    if (name == "chord")
        triad(score, 2.0);
    else if (name == "melody")
        melody(score);
    else if (name == "poly12")
        poly(score, 12);
    else if (name == "poly18")
        poly(score, 18);
    else if (name == "arp")
        triad(score, 4.0);
    else if (name == "stress")
        stress(score);
    else if (name == "held")
        held(score, 60);
    else if (name == "low")
        held(score, 36);

    return score;
}
} // namespace VeskRender
