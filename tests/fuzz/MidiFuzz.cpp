// The MIDI file reader with any file: it either refuses it with a one-line message or gives
// a score in time order; the start of an accepted score, played through the processor,
// stays finite and inside (-1, 1).
#include "FuzzRig.h"
#include "MidiScore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = VeskFuzz::scratchFile(".mid");
    file.replaceWithData(data, size);

    VeskRender::Score score;
    juce::String error;
    if (! VeskRender::loadMidiScore(file, 120.0, score, error))
    {
        VeskFuzz::check(error.isNotEmpty() && ! error.containsAnyOf("\r\n"), "a refused MIDI file without a one-line message");
        return 0;
    }

    auto& r = VeskFuzz::rig();
    r.begin();

    // The events of the first 20 ms, in order, each at the start of the first block.
    double last = 0.0;
    juce::MidiBuffer midi;
    for (int i = 0; i < score.events.getNumEvents(); ++i)
    {
        const auto& message = score.events.getEventPointer(i)->message;
        const double t = message.getTimeStamp();
        VeskFuzz::check(t >= last, "score events out of time order");
        last = t;
        if (t < 0.02 && midi.getNumEvents() < 256)
            midi.addEvent(message, 0);
    }

    for (int block = 0; block < 4; ++block)
    {
        r.buffer.clear();
        r.proc.processBlock(r.buffer, midi);
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < r.buffer.getNumSamples(); ++s)
            {
                const float x = r.buffer.getSample(ch, s);
                VeskFuzz::check(std::isfinite(x) && x > -1.0f && x < 1.0f, "rendered sample not finite or outside (-1, 1)");
            }
    }
    return 0;
}
