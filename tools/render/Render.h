#pragma once

#include "Options.h"
#include "Score.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace VeskRender
{
// A host transport for the processor: at song position 0 when stopped; when playing, its
// position follows the render time through the score's tempo map.
class HostPlayHead : public juce::AudioPlayHead
{
public:
    HostPlayHead(const TempoMap& map, bool isPlaying, double sampleRate)
        : tempo(map), playing(isPlaying), rate(sampleRate) {}

    void moveTo(juce::int64 sample) { position = sample; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    const TempoMap& tempo;
    bool playing;
    double rate;
    juce::int64 position = 0;
};

// How long to render.
struct Length
{
    juce::int64 fixedSamples = 0;   // > 0: exactly this many samples
    double tailLimitSeconds = 8.0;  // otherwise: until silent after the last event, at most this long
};

struct RenderStats
{
    juce::int64 samples = 0;
    double peak = 0.0;        // largest absolute sample of either channel
    double sumSquares = 0.0;  // over both channels
    double processSeconds = 0.0; // wall time spent in processBlock
    bool finite = true;
};

// Runs processBlock over the score in blocks of the given size, handing each stereo block
// to sink (which returns false to stop with a failure). The processor must have its program
// and parameters set; this prepares it. Returns false when the sink failed.
bool renderScore(juce::AudioProcessor& processor, const Score& score, const Options& options, const Length& length,
                 const std::function<bool(const juce::AudioBuffer<float>&, int)>& sink, RenderStats& stats);

// No render is longer than an hour: a MIDI file whose events lie beyond it is refused, and a
// release tail stops there.
constexpr double maxRenderSeconds = 3600.0;

// Output level at or below this counts as silence (-96 dBFS).
constexpr double silenceLevel = 1.5848931924611e-5;
// Time the output must stay silent before a render that ends on silence stops.
constexpr double silenceHoldSeconds = 0.1;
} // namespace VeskRender
