/*
 * Converts between seconds and quarter notes over a list of constant-tempo segments, and keeps
 * MIDI events sorted by time. A lookup takes the last segment that starts at or before the given
 * position, so the list must be in ascending order and not empty.
 */
#include "Score.h"

namespace VeskRender
{
namespace
{
const TempoMap::Segment& segmentAt(const std::vector<TempoMap::Segment>& segments, double seconds)
{
    size_t i = 0;
    while (i + 1 < segments.size() && segments[i + 1].seconds <= seconds)
        ++i;
    return segments[i];
}
} // namespace

void TempoMap::addChange(double ppq, double bpm)
{
    // Worked out with the tempo before the change: from 120 BPM, a change at quarter 4 starts at 2
    // s. A change at the last segment's own position only replaces its tempo, so one at 0
    // overrides the initial BPM.
    const double seconds = secondsAtPpq(ppq);
    if (segments.back().ppq >= ppq)
        segments.back() = { segments.back().ppq, segments.back().seconds, bpm };
    else
        segments.push_back({ ppq, seconds, bpm });
}

double TempoMap::bpmAt(double seconds) const
{
    return segmentAt(segments, seconds).bpm;
}

double TempoMap::ppqAt(double seconds) const
{
    const auto& s = segmentAt(segments, seconds);
    return s.ppq + (seconds - s.seconds) * s.bpm / 60.0;
}

double TempoMap::secondsAtPpq(double ppq) const
{
    size_t i = 0;
    while (i + 1 < segments.size() && segments[i + 1].ppq <= ppq)
        ++i;
    const auto& s = segments[i];
    return s.seconds + (ppq - s.ppq) * 60.0 / s.bpm;
}

void Score::add(double seconds, const juce::MidiMessage& message)
{
    // addEvent inserts by time stamp, so tracks added one after another end up merged in time
    // order.
    events.addEvent(message.withTimeStamp(seconds));
}

double Score::endSeconds() const
{
    return events.getNumEvents() > 0 ? events.getEndTime() : 0.0;
}
} // namespace VeskRender
