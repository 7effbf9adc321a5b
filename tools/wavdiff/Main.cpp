// vesk-wavdiff REFERENCE CANDIDATE [LIMIT_DB]
//
// Reads two WAV files and prints the energy of their difference relative to the energy of
// the reference, in dB, summed over every channel and sample:
//     10 log10( sum (c - r)^2 / sum r^2 )
// Files of different rates, channel counts or lengths differ outright. Identical files
// print "-inf". With LIMIT_DB the exit status says whether the figure is at or below it
// (0) or not (1); 2 means a file could not be read.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
std::unique_ptr<juce::AudioFormatReader> open(const char* path)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileInputStream>(juce::File::getCurrentWorkingDirectory().getChildFile(path));
    if (! stream->openedOk())
        return nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.get(), true));
    if (reader != nullptr)
        stream.release(); // owned by the reader now
    return reader;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: vesk-wavdiff REFERENCE CANDIDATE [LIMIT_DB]\n");
        return 2;
    }
    auto ref = open(argv[1]);
    auto cand = open(argv[2]);
    if (ref == nullptr || cand == nullptr)
    {
        std::fprintf(stderr, "vesk-wavdiff: cannot read %s\n", ref == nullptr ? argv[1] : argv[2]);
        return 2;
    }
    const double limit = argc == 4 ? std::atof(argv[3]) : 0.0;

    if (ref->sampleRate != cand->sampleRate || ref->numChannels != cand->numChannels
        || ref->lengthInSamples != cand->lengthInSamples)
    {
        std::printf("differs in rate, channels or length\n");
        return 1;
    }

    const int channels = (int) ref->numChannels;
    constexpr int chunk = 1 << 16;
    juce::AudioBuffer<float> a(channels, chunk), b(channels, chunk);
    double refEnergy = 0.0, diffEnergy = 0.0;
    for (juce::int64 start = 0; start < ref->lengthInSamples; start += chunk)
    {
        const int n = (int) std::min<juce::int64>(chunk, ref->lengthInSamples - start);
        ref->read(&a, 0, n, start, true, true);
        cand->read(&b, 0, n, start, true, true);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = a.getReadPointer(ch);
            const float* y = b.getReadPointer(ch);
            for (int i = 0; i < n; ++i)
            {
                const double d = (double) y[i] - (double) x[i];
                refEnergy += (double) x[i] * (double) x[i];
                diffEnergy += d * d;
            }
        }
    }

    if (diffEnergy == 0.0)
    {
        std::printf("-inf\n");
        return 0;
    }
    // A silent reference with any difference is as far off as it gets.
    const double db = refEnergy > 0.0 ? 10.0 * std::log10(diffEnergy / refEnergy) : HUGE_VAL;
    std::printf("%.1f\n", db);
    return argc == 4 && ! (db <= limit) ? 1 : 0;
}
