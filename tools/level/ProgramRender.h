#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace Vesk::Bank
{
// How every program is played for measuring: the host vesk-render models by default (48 kHz,
// 512-sample blocks, no transport, so the arpeggiators run free at 120 BPM) with every random
// start fixed by one seed, so that `vesk-render --program N --phrase P --seed S` reproduces
// each figure.
struct PlaySpec
{
    double rate = 48000.0;
    int block = 512;
    int seed = 1;
    // Render length after the last event. With untilSilent the render stops early once the
    // output has been silent (-96 dBFS) for quietStop seconds after the last event: longer
    // than the longest echo delay (2 s), so that no repeat is missed.
    double tailSeconds = 8.5;
    bool untilSilent = true;
    double quietStop = 2.5;
    // > 0: render exactly this many seconds from the start instead.
    double totalSeconds = 0.0;
};

// One rendered phrase, stereo, with its loudness and true peak (libebur128).
struct Take
{
    juce::AudioBuffer<float> audio;
    double rate = 48000.0;
    double lastEvent = 0.0;   // seconds: the phrase's last note-off
    double lufs = 0.0;        // integrated, -inf for silence
    double truePeakDb = 0.0;  // dBTP
    bool finite = true;

    double seconds() const { return audio.getNumSamples() / rate; }
};

// Plays a phrase of the render tool through a fresh processor holding the program (its
// values and its trim), as program 0 of the list. Thread-safe: each call has its own processor.
Take renderProgram(const VeskProcessor::Patch& program, const juce::String& phrase, const PlaySpec& play);
} // namespace Vesk::Bank
