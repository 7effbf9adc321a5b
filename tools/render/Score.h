#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace VeskRender
{
// Song position against time: a list of constant-tempo segments, the first at time 0.
struct TempoMap
{
    struct Segment
    {
        double ppq;     // quarter notes at the segment's start
        double seconds; // time at the segment's start
        double bpm;
    };

    std::vector<Segment> segments { { 0.0, 0.0, 120.0 } };

    explicit TempoMap(double bpm = 120.0) { segments[0].bpm = bpm; }

    // A tempo change at a song position (in quarter notes, not before the last change).
    void addChange(double ppq, double bpm);

    double bpmAt(double seconds) const;
    double ppqAt(double seconds) const;
    double secondsAtPpq(double ppq) const;
};

// What is played: short MIDI messages with time stamps in seconds, in time order, and the
// tempo map that a playing host reports alongside them.
struct Score
{
    juce::MidiMessageSequence events;
    TempoMap tempo;

    void add(double seconds, const juce::MidiMessage& message);
    double endSeconds() const; // time of the last event, 0 when empty
};
} // namespace VeskRender
