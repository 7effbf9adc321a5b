#include "Reverb.h"

namespace Vesk
{
namespace
{
constexpr int run = 64;

// x += 0.1, x -= 0.1: the framework's flush of denormal feedback, kept for equal output.
inline float undenormalise(float x) noexcept
{
    x += 0.1f;
    x -= 0.1f;
    return x;
}
} // namespace

Reverb::Reverb()
{
    setParameters(Parameters());
    setSampleRate(44100.0);
}

void Reverb::setParameters(const Parameters& newParams) noexcept
{
    const float wet = newParams.wetLevel * 3.0f;
    dryGain.setTargetValue(newParams.dryLevel * 2.0f);
    wetGain1.setTargetValue(0.5f * wet * (1.0f + newParams.width));
    wetGain2.setTargetValue(0.5f * wet * (1.0f - newParams.width));
    const bool frozen = newParams.freezeMode >= 0.5f;
    gain = frozen ? 0.0f : 0.015f;
    parameters = newParams;
    damping.setTargetValue(frozen ? 0.0f : parameters.damping * 0.4f);
    feedback.setTargetValue(frozen ? 1.0f : parameters.roomSize * 0.28f + 0.7f);
}

void Reverb::setSize(Line& line, int size)
{
    if (size != (int) line.buffer.size())
    {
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
    float input[run], damp[run], feed[run], dry[run], wet1[run], wet2[run];
    float out[2][run];

    for (int start = 0; start < numSamples; start += run)
    {
        const int m = std::min(run, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        for (int i = 0; i < m; ++i)
        {
            input[i] = (l[i] + r[i]) * gain;
            damp[i] = damping.getNextValue();
            feed[i] = feedback.getNextValue();
            dry[i] = dryGain.getNextValue();
            wet1[i] = wetGain1.getNextValue();
            wet2[i] = wetGain2.getNextValue();
            out[0][i] = 0.0f;
            out[1][i] = 0.0f;
        }

        // Combs in parallel, summed in comb order; each comb runs over the whole run.
        for (size_t j = 0; j < 8; ++j)
        {
            for (size_t ch = 0; ch < 2; ++ch)
            {
                Line& line = combs[ch][j];
                float* const buffer = line.buffer.data();
                const int size = (int) line.buffer.size();
                int index = line.index;
                float last = line.last;
                float* const o = out[ch];
                for (int i = 0; i < m; ++i)
                {
                    const float output = buffer[index];
                    last = undenormalise((output * (1.0f - damp[i])) + (last * damp[i]));
                    buffer[index] = undenormalise(input[i] + (last * feed[i]));
                    if (++index >= size)
                        index = 0;
                    o[i] += output;
                }
                line.index = index;
                line.last = last;
            }
        }

        // All-passes in series.
        for (size_t j = 0; j < 4; ++j)
        {
            for (size_t ch = 0; ch < 2; ++ch)
            {
                Line& line = allPasses[ch][j];
                float* const buffer = line.buffer.data();
                const int size = (int) line.buffer.size();
                int index = line.index;
                float* const o = out[ch];
                for (int i = 0; i < m; ++i)
                {
                    const float held = buffer[index];
                    const float x = o[i];
                    buffer[index] = undenormalise(x + (held * 0.5f));
                    if (++index >= size)
                        index = 0;
                    o[i] = held - x;
                }
                line.index = index;
            }
        }

        for (int i = 0; i < m; ++i)
        {
            const float outL = out[0][i];
            const float outR = out[1][i];
            l[i] = outL * wet1[i] + outR * wet2[i] + l[i] * dry[i];
            r[i] = outR * wet1[i] + outL * wet2[i] + r[i] * dry[i];
        }
    }
}
} // namespace Vesk
