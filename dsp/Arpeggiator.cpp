#include "Arpeggiator.h"

#include <algorithm>
#include <cmath>

namespace Vesk
{
namespace
{
void removeNote(std::vector<Arpeggiator::Entry>& list, int note)
{
    list.erase(std::remove_if(list.begin(), list.end(), [note](const Arpeggiator::Entry& e) { return e.first == note; }),
               list.end());
}

constexpr double noteSeconds = 0.25; // fixed length of an arpeggio note
} // namespace

Arpeggiator::Arpeggiator()
{
    held.reserve(heldCapacity);
    pattern.reserve(heldCapacity);
    sequence.reserve(sequenceCapacity);
}

void Arpeggiator::reset()
{
    held.clear();
    pattern.clear();
    position = 0;
    sounding = -1;
    offCountdown = -1.0;
}

void Arpeggiator::noteOn(int note, float velocity, const Settings& settings)
{
    if (settings.latch && held.empty())
        pattern.clear(); // a new chord replaces the latched one

    held.emplace_back(note, velocity);
    removeNote(pattern, note);
    pattern.emplace_back(note, velocity);

    if (! settings.latch)
        pattern.assign(held.begin(), held.end());
}

void Arpeggiator::noteOff(int note)
{
    removeNote(held, note);
}

void Arpeggiator::run(const Clock& clock, const Settings& settings, int64_t& lastStep, double& freeBeat,
                      bool& freeRunning, std::vector<Event>& events)
{
    const double bps = clock.beatsPerSample;
    const bool freeClock = ! clock.hasPosition || (! clock.playing && ! clock.syncWhenStopped);

    bool stepping = true;
    double base = 0.0; // beat position at sample 0 of the block

    if (freeClock)
    {
        if (held.empty())
        {
            freeRunning = false;
            stepping = false;
        }
        else
        {
            double origin = freeBeat;
            if (! freeRunning)
            {
                lastStep = -1; // the first key starts the clock at beat 0 with a step
                origin = 0.0;
            }
            freeRunning = true;
            base = origin - clock.start * bps;
            freeBeat = origin + clock.length * bps;
        }
    }
    else
    {
        freeRunning = false;
        base = clock.ppq;
        stepping = clock.playing;
    }

    // The step number of each sample. Every operation in it is monotonic in i (a rounded
    // product or sum never reverses an order), so when the sub-block's first and last
    // samples are in the last step taken, every sample between is too: nothing to do.
    const auto stepAt = [&](int i) {
        return (int64_t) std::floor(((clock.start + i) * bps + base) * clock.stepsPerBeat + 1e-9);
    };
    if (stepping && clock.length > 0 && stepAt(0) == lastStep && stepAt(clock.length - 1) == lastStep)
        stepping = false;

    if (stepping)
    {
        for (int i = 0; i < clock.length; ++i)
        {
            const auto stepNumber = stepAt(i);
            if (stepNumber == lastStep)
                continue;
            lastStep = stepNumber;

            // Gate pattern, aligned to step 0 (song position in sync, first key when free).
            // Steps before the song start (negative numbers) wrap the same way.
            const auto gateIndex = (size_t) (((stepNumber % 16) + 16) % 16);
            if (clock.gated && ! clock.gateOn[gateIndex])
                continue;

            step(i, settings, clock.sampleRate, events);
        }
    }

    countDown(clock.length, events);
    sortEvents(events);
}

void Arpeggiator::step(int offset, const Settings& settings, double sampleRate, std::vector<Event>& events)
{
    if (! settings.latch)
        pattern.assign(held.begin(), held.end());

    if (sounding >= 0)
    {
        events.push_back({ offset, sounding, 0.0f, false });
        sounding = -1;
    }

    const int direction = settings.direction;
    if (direction == 0 || pattern.empty())
    {
        position = 0;
        return;
    }

    sequence.clear();
    for (int octave = 0; octave <= settings.octaveSpan / 12; ++octave)
        for (const auto& entry : pattern)
            sequence.emplace_back(entry.first + 12 * octave, entry.second);

    if (direction == 2 || direction == 4 || direction == 6)
        std::reverse(sequence.begin(), sequence.end());

    const int count = (int) sequence.size();
    if (direction >= 3 && count >= 2)
    {
        // The way back: without the turning notes for 3 and 4, with them for 5 and 6.
        const bool repeatTurns = direction >= 5;
        const int from = repeatTurns ? count - 1 : count - 2;
        const int to = repeatTurns ? 0 : 1;
        for (int k = from; k >= to; --k)
        {
            const Entry entry = sequence[(size_t) k];
            sequence.push_back(entry);
        }
    }

    const int length = (int) sequence.size();
    const int j = position % length;
    position = (position + 1) % length;
    const Entry chosen = sequence[(size_t) j];

    if (chosen.first > 127)
        return; // above the keyboard: the step is silent but still advances

    sounding = chosen.first;
    events.push_back({ offset, chosen.first, chosen.second, true });
    offCountdown = offset + noteSeconds * sampleRate;
}

void Arpeggiator::countDown(int length, std::vector<Event>& events)
{
    if (sounding < 0)
        return;

    if (length > offCountdown)
    {
        events.push_back({ std::max(0, (int) offCountdown), sounding, 0.0f, false });
        sounding = -1;
        offCountdown = -1.0;
    }
    else
    {
        offCountdown -= length;
    }
}

void Arpeggiator::sortEvents(std::vector<Event>& events)
{
    for (size_t i = 1; i < events.size(); ++i)
    {
        const Event moving = events[i];
        size_t j = i;
        for (; j > 0 && events[j - 1].offset > moving.offset; --j)
            events[j] = events[j - 1];
        events[j] = moving;
    }
}
} // namespace Vesk
