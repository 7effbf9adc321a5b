/*
 * Plays a Score through an audio processor offline, one block at a time. For each block it
 * collects the MIDI events that fall inside, moves the play head, runs processBlock, measures the
 * output and hands it to sink. The events have to be in time order, since a single index walks
 * through them across the blocks.
 */
#include "Render.h"

#include <chrono>
#include <cmath>

namespace VeskRender
{
juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    // A stopped transport reports position 0 even though moveTo is still called. When playing at
    // 48000 Hz, sample 24000 is 0.5 s, or quarter note 1 at 120 BPM.
    const double seconds = playing ? (double) position / rate : 0.0;

    PositionInfo info;
    info.setIsPlaying(playing);
    info.setBpm(tempo.bpmAt(seconds));
    info.setPpqPosition(tempo.ppqAt(seconds));
    info.setTimeInSamples(playing ? position : 0);
    info.setTimeInSeconds(seconds);
    info.setTimeSignature(TimeSignature { 4, 4 });
    return info;
}

bool renderScore(juce::AudioProcessor& processor, const Score& score, const Options& options, const Length& length,
                 const std::function<bool(const juce::AudioBuffer<float>&, int)>& sink, RenderStats& stats)
{
    const double rate = options.rate;
    const int block = options.block;

    HostPlayHead head(score.tempo, options.transport == Transport::playing, rate);
    processor.setPlayHead(options.transport == Transport::none ? nullptr : &head);
    processor.setPlayConfigDetails(0, 2, rate, block);
    processor.prepareToPlay(rate, block);

    // Last sample that must be rendered before the render may end on silence.
    const auto lastEventSample = (juce::int64) std::llround(score.endSeconds() * rate) + 1;
    // A fixed length wins over the tail, and both are capped by maxRenderSeconds. With the last
    // event at 2 s, 48000 Hz and an 8 s tail, the limit is 96001 + 384000 = 480001 samples.
    const juce::int64 limit = juce::jmin(length.fixedSamples > 0
                                             ? length.fixedSamples
                                             : lastEventSample + (juce::int64) std::llround(length.tailLimitSeconds * rate),
                                         (juce::int64) std::llround(maxRenderSeconds * rate));
    const auto silentNeeded = (juce::int64) std::llround(silenceHoldSeconds * rate);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    int next = 0;
    const int numEvents = score.events.getNumEvents();
    juce::int64 silentRun = 0;
    stats = RenderStats();

    for (juce::int64 pos = 0; pos < limit;)
    {
        const int n = (int) juce::jmin<juce::int64>(block, limit - pos);

        midi.clear();
        for (; next < numEvents; ++next)
        {
            const auto& m = score.events.getEventPointer(next)->message;
            const auto sample = (juce::int64) std::llround(m.getTimeStamp() * rate);
            // This event belongs to a later block; next stays on it, so the following block starts
            // its search there.
            if (sample >= pos + n)
                break;
            // Offsets count from the start of the block: sample 1000 in the block that starts at
            // 512 becomes 488.
            midi.addEvent(m, (int) juce::jmax<juce::int64>(0, sample - pos));
        }

        head.moveTo(pos);
        // Shortens the last block without a new allocation. Nothing is cleared, so processBlock
        // has to write the whole output itself.
        buffer.setSize(2, n, false, false, true);

        const auto t0 = std::chrono::steady_clock::now();
        processor.processBlock(buffer, midi);
        stats.processSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        float blockPeak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = buffer.getReadPointer(ch);
            for (int i = 0; i < n; ++i)
            {
                // A NaN fails the comparison inside jmax and leaves the peak unchanged, so it
                // needs a flag of its own.
                if (! std::isfinite(x[i]))
                    stats.finite = false;
                blockPeak = juce::jmax(blockPeak, std::abs(x[i]));
                stats.sumSquares += (double) x[i] * x[i];
            }
        }
        stats.peak = juce::jmax(stats.peak, (double) blockPeak);

        if (! sink(buffer, n))
            return false;

        pos += n;
        stats.samples = pos;

        // Silence is counted in whole blocks: 0.1 s at 48000 Hz is 4800 samples, which takes ten
        // blocks of 512. One louder sample sets the count back to 0.
        silentRun = blockPeak <= silenceLevel ? silentRun + n : 0;
        if (length.fixedSamples <= 0 && pos >= lastEventSample && silentRun >= silentNeeded)
            break;
    }

    processor.setPlayHead(nullptr);
    return true;
}
} // namespace VeskRender
