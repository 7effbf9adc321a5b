/*
 * Reads a MIDI file into memory, has JUCE parse it, and turns its channel messages into a Score
 * timed in seconds. Every check that can fail comes before the caller's score is replaced, so a
 * failed load leaves it as it was. The tempo map is finished before the first event is converted,
 * because a tempo event in one track sets the timing of the others too.
 */
#include "MidiScore.h"

#include "files/InputFile.h"

namespace VeskRender
{
bool loadMidiScore(const juce::File& file, double bpm, Score& score, juce::String& error)
{
    juce::MemoryBlock bytes;
    const auto read = Vesk::readInputFile(file, Vesk::maxMidiFileBytes, bytes);
    if (read == Vesk::InputFileResult::missing)
    {
        error = "MIDI file not found: " + file.getFullPathName();
        return false;
    }
    if (read != Vesk::InputFileResult::ok)
    {
        error = "cannot read MIDI file " + file.getFullPathName() + ": " + Vesk::describe(read, Vesk::maxMidiFileBytes);
        return false;
    }

    juce::MemoryInputStream in(bytes, false);

    juce::MidiFile midi;
    int type = -1;
    if (! midi.readFrom(in, false, &type))
    {
        error = "not a valid MIDI file (damaged or truncated): " + file.getFullPathName();
        return false;
    }

    if (type != 0 && type != 1)
    {
        error = "MIDI file type " + juce::String(type) + " is not supported (only types 0 and 1): " + file.getFullPathName();
        return false;
    }

    const int division = midi.getTimeFormat();
    if (division == 0 || (division < 0 && (division & 0xff) == 0))
    {
        // SMPTE time with 0 ticks per frame would put every event at infinity.
        error = juce::String("not a valid MIDI file (") + (division == 0 ? "time division 0" : "SMPTE time with 0 ticks per frame")
                + "): " + file.getFullPathName();
        return false;
    }

    score = Score();
    score.tempo = TempoMap(bpm);

    if (division > 0)
    {
        // Ticks per quarter note: build the tempo map from every track's tempo events.
        juce::MidiMessageSequence tempoEvents;
        midi.findAllTempoEvents(tempoEvents);
        // addChange needs its changes in ascending position, while these were gathered track by
        // track.
        tempoEvents.sort();
        for (const auto* holder : tempoEvents)
        {
            // A tempo of 0 would make the division below infinite. With 0.5 s per quarter the
            // result is 120 BPM, and tick 960 at 480 ticks per quarter lands on position 2.
            const double secondsPerQuarter = holder->message.getTempoSecondsPerQuarterNote();
            if (secondsPerQuarter > 0.0)
                score.tempo.addChange(holder->message.getTimeStamp() / division, 60.0 / secondsPerQuarter);
        }
    }
    else
    {
        // Rewrites the stamps in place, so the loop below can use them as seconds.
        midi.convertTimestampTicksToSeconds();
    }

    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        for (const auto* holder : *midi.getTrack(t))
        {
            const auto& m = holder->message;
            // The size test comes first so that the status byte can be read. A three-byte meta
            // event such as end of track (FF 2F 00) passes it and is dropped by the status test.
            if (m.getRawDataSize() < 1 || m.getRawDataSize() > 3)
                continue;
            const int status = m.getRawData()[0];
            if (status < 0x80 || status >= 0xf0)
                continue;

            const double seconds = division > 0 ? score.tempo.secondsAtPpq(m.getTimeStamp() / division) : m.getTimeStamp();
            score.add(juce::jmax(0.0, seconds), m);
        }
    }

    return true;
}
} // namespace VeskRender
