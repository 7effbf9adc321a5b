/*
 * Plays one phrase through a new processor and returns the audio with its loudness and peak. The
 * render length is settled first, then renderScore hands each block to a sink that stores it,
 * feeds the meter and may end the render early. The meter and the buffer are read only after the
 * last block.
 */
#include "ProgramRender.h"

#include "LoudnessMeter.h"
#include "Phrases.h"
#include "Render.h"
#include "Setup.h"

#include <cmath>

namespace Vesk::Bank
{
Take renderProgram(const VeskProcessor::Patch& program, const juce::String& phrase, const PlaySpec& play)
{
    VeskProcessor processor;
    processor.patches.getReference(0) = program;
    processor.setCurrentProgram(0);
    VeskRender::seedRandomStarts(processor, (uint64_t) play.seed);

    VeskRender::Options options;
    options.rate = play.rate;
    options.block = play.block;
    const auto score = VeskRender::buildPhrase(phrase, options.tempo);

    Take take;
    take.rate = play.rate;
    take.lastEvent = score.endSeconds();

    // The extra sample takes the render past the event itself: an event at 2 s and 48 kHz gives
    // 96001, and the default tail makes that 504001 samples.
    const auto lastEventSample = (juce::int64) std::llround(take.lastEvent * play.rate) + 1;
    VeskRender::Length length;
    length.fixedSamples = play.totalSeconds > 0.0 ? (juce::int64) std::llround(play.totalSeconds * play.rate)
                                                  : lastEventSample + (juce::int64) std::llround(play.tailSeconds * play.rate);
    const bool mayStopEarly = play.untilSilent && play.totalSeconds <= 0.0;
    const auto quietNeeded = (juce::int64) std::llround(play.quietStop * play.rate);

    take.audio.setSize(2, (int) length.fixedSamples);
    LoudnessMeter meter(play.rate);
    juce::int64 written = 0, quietRun = 0;

    const auto sink = [&](const juce::AudioBuffer<float>& block, int n) {
        for (int ch = 0; ch < 2; ++ch)
            take.audio.copyFrom(ch, (int) written, block, ch, 0, n);
        meter.add(block.getArrayOfReadPointers(), n);
        written += n;

        const float peak = juce::jmax(block.getMagnitude(0, 0, n), block.getMagnitude(1, 0, n));
        // One louder sample restarts the count for the whole block. At the default settings 2.5 s
        // is 120000 samples, so full blocks of 512 need 235 in a row.
        quietRun = peak <= (float) VeskRender::silenceLevel ? quietRun + n : 0;
        if (mayStopEarly && written >= lastEventSample && quietRun >= quietNeeded)
            return false; // enough: nothing more will sound
        return true;
    };

    VeskRender::RenderStats stats;
    VeskRender::renderScore(processor, score, options, length, sink, stats);

    // The buffer was sized for the longest case; true keeps the recorded samples while the unused
    // end is cut off.
    take.audio.setSize(2, (int) written, true);
    take.lufs = meter.integratedLufs();
    take.truePeakDb = meter.truePeakDb();
    take.finite = stats.finite;
    return take;
}
} // namespace Vesk::Bank
