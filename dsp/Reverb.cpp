/*
 * Adds reverberation to a stereo block in place. Both inputs are summed into one feed, which runs
 * through each channel's parallel damped combs and then its all-passes in series; the two results
 * are cross-mixed with the dry signal. setParameters switches the input gain at once but only sets
 * targets for the ramped values, which processStereo steps once per sample. Line contents,
 * positions and comb filter states carry over from block to block.
 */
#include "Reverb.h"

namespace Vesk
{
namespace
{
// x += 0.1, x -= 0.1: the framework's flush of denormal feedback, kept for equal output.
inline float undenormalise(float x) noexcept
{
    // Near 0.1 neighbouring floats lie about 7.5e-9 apart, so an x smaller than half of that is
    // rounded away and comes back as exactly 0. Compiler options that allow float sums to be
    // reordered would cancel the pair.
    x += 0.1f;
    x -= 0.1f;
    return x;
}
} // namespace

Reverb::Reverb()
{
    // Parameters first: setSampleRate ends by jumping each ramp to its target, so the first block
    // starts at these settings without a fade.
    setParameters(Parameters());
    setSampleRate(44100.0);
}

void Reverb::setParameters(const Parameters& newParams) noexcept
{
    const float wet = newParams.wetLevel * 3.0f;
    dryGain.setTargetValue(newParams.dryLevel * 2.0f);
    // Width divides the wet level between a channel's own output and the opposite one: all and
    // nothing at width 1, half each at width 0, which makes the wet signal mono.
    wetGain1.setTargetValue(0.5f * wet * (1.0f + newParams.width));
    wetGain2.setTargetValue(0.5f * wet * (1.0f - newParams.width));
    const bool frozen = newParams.freezeMode >= 0.5f;
    // When frozen, no new input enters and the combs recirculate what they hold, with full
    // feedback and no damping.
    gain = frozen ? 0.0f : 0.015f;
    parameters = newParams;
    damping.setTargetValue(frozen ? 0.0f : parameters.damping * 0.4f);
    // Unfrozen, a roomSize of 0.5 gives 0.84 and 1 gives 0.98; staying below 1 is what lets the
    // tail die away.
    feedback.setTargetValue(frozen ? 1.0f : parameters.roomSize * 0.28f + 0.7f);
}

void Reverb::setSize(Line& line, int size)
{
    if (size != (int) line.buffer.size())
    {
        // Only a resize has to rewind the index, which could lie past the new end; a zeroed line
        // of the same size gives the same output from any position.
        line.index = 0;
        line.buffer.assign((size_t) std::max(size, 1), 0.0f);
    }
    std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
    line.last = 0.0f;
}

void Reverb::setSampleRate(double sampleRate)
{
    static const short combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 }; // at 44.1k
    static const short allPassTunings[] = { 556, 441, 341, 225 };
    const int spread = 23;
    const int rate = (int) sampleRate;

    for (size_t i = 0; i < 8; ++i)
    {
        // Multiplying before the integer division keeps the precision: at 48 kHz the first comb
        // gets 48000 * 1116 / 44100 = 1214 samples, its right-hand twin 1239.
        setSize(combs[0][i], (rate * combTunings[i]) / 44100);
        setSize(combs[1][i], (rate * (combTunings[i] + spread)) / 44100);
    }
    for (size_t i = 0; i < 4; ++i)
    {
        setSize(allPasses[0][i], (rate * allPassTunings[i]) / 44100);
        setSize(allPasses[1][i], (rate * (allPassTunings[i] + spread)) / 44100);
    }

    for (auto* v : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        v->reset(sampleRate, 0.01);
}

// Silences the tail without allocating; line positions and parameter ramps stay where they are.
void Reverb::reset() noexcept
{
    for (auto& channel : combs)
        for (auto& line : channel)
        {
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
            line.last = 0.0f;
        }
    for (auto& channel : allPasses)
        for (auto& line : channel)
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
}

void Reverb::processStereo(float* left, float* right, int numSamples) noexcept
{
    // Per sample as the framework does it, so the sixteen combs' feedback chains run side
    // by side; the filter state sits in local arrays that no store into a line can touch.
    float* combLine[2][8];
    int combSize[2][8], combIndex[2][8];
    float combLast[2][8];
    float* passLine[2][4];
    int passSize[2][4], passIndex[2][4];
    for (size_t ch = 0; ch < 2; ++ch)
    {
        for (size_t j = 0; j < 8; ++j)
        {
            combLine[ch][j] = combs[ch][j].buffer.data();
            combSize[ch][j] = (int) combs[ch][j].buffer.size();
            combIndex[ch][j] = combs[ch][j].index;
            combLast[ch][j] = combs[ch][j].last;
        }
        for (size_t j = 0; j < 4; ++j)
        {
            passLine[ch][j] = allPasses[ch][j].buffer.data();
            passSize[ch][j] = (int) allPasses[ch][j].buffer.size();
            passIndex[ch][j] = allPasses[ch][j].index;
        }
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float input = (left[i] + right[i]) * gain;
        float out[2] = { 0.0f, 0.0f };

        const float damp = damping.getNextValue();
        const float feed = feedback.getNextValue();
        const float undamped = 1.0f - damp;

        for (size_t j = 0; j < 8; ++j)
        {
            for (size_t ch = 0; ch < 2; ++ch)
            {
                float* const line = combLine[ch][j];
                int& index = combIndex[ch][j];
                // Read before the write to the same slot, so the delay equals the line's size. The
                // low-pass shapes only what is fed back; the channel sum takes the unfiltered
                // output.
                const float output = line[index];
                const float last = undenormalise((output * undamped) + (combLast[ch][j] * damp));
                combLast[ch][j] = last;
                line[index] = undenormalise(input + (last * feed));
                if (++index >= combSize[ch][j])
                    index = 0;
                out[ch] += output;
            }
        }

        for (size_t j = 0; j < 4; ++j)
        {
            for (size_t ch = 0; ch < 2; ++ch)
            {
                float* const line = passLine[ch][j];
                int& index = passIndex[ch][j];
                const float held = line[index];
                const float x = out[ch];
                line[index] = undenormalise(x + (held * 0.5f));
                if (++index >= passSize[ch][j])
                    index = 0;
                out[ch] = held - x;
            }
        }

        const float dry = dryGain.getNextValue();
        const float wet1 = wetGain1.getNextValue();
        const float wet2 = wetGain2.getNextValue();
        const float outL = out[0];
        const float outR = out[1];
        // left and right must be separate buffers, as left[i] is overwritten before right[i] is
        // read.
        left[i] = outL * wet1 + outR * wet2 + left[i] * dry;
        right[i] = outR * wet1 + outL * wet2 + right[i] * dry;
    }

    for (size_t ch = 0; ch < 2; ++ch)
    {
        for (size_t j = 0; j < 8; ++j)
        {
            combs[ch][j].index = combIndex[ch][j];
            combs[ch][j].last = combLast[ch][j];
        }
        for (size_t j = 0; j < 4; ++j)
            allPasses[ch][j].index = passIndex[ch][j];
    }
}
} // namespace Vesk
