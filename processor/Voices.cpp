#include "PluginProcessor.h"

#include "../dsp/PluckLanes.h"
#include "../dsp/WaveBank.h"

void VeskProcessor::prepareVoices(double sampleRate)
{
    (void) Vesk::WaveBank::get(); // built once, before the first block needs it

    silenceVoices();
    for (auto& voice : pluckPart.voices)
        voice.prepare(sampleRate); // string delay lines sized and zeroed, write index 0
}

void VeskProcessor::silenceVoices()
{
    s3Part.silence();
    pluckPart.silence();
}

void VeskProcessor::engineNoteOn(int engine, int note, float velocity)
{
    if (engine == 0)
        s3Part.noteOn(note, velocity, s3State, s3Mono, s3Retrigger);
    else
        pluckPart.noteOn(note, velocity, pluckState, pluckMono, pluckRetrigger);
}

void VeskProcessor::engineNoteOff(int engine, int note)
{
    if (engine == 0)
        s3Part.noteOff(note, s3State, s3Mono, s3Retrigger);
    else
        pluckPart.noteOff(note, pluckState, pluckMono, pluckRetrigger);
}

void VeskProcessor::renderVoices(int start, int length)
{
    float* s3Out = s3Mix.getWritePointer(0);
    Vesk::S3Voice::renderAll(s3Part.voices.data(), (int) s3Part.voices.size(), s3Out, start, length, s3State);

    // The Pluck voices side by side in SIMD lanes, summed in voice order.
    Vesk::renderPluckVoices(pluckPart.voices.data(), (int) pluckPart.voices.size(), pluckMix.getWritePointer(0), start,
                            length, pluckState);
}
