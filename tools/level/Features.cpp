/*
 * Turns a rendered stereo take into figures: levels, envelopes, attack and tail times, spectra and
 * band shapes. The time-domain figures mostly rest on meanSquare, either directly or through
 * envelope, which slides it along the take in steps. For timbre, powerSpectrum has to run first,
 * and its result goes with the same sample rate to centroidHz, fractionBelow or thirdOctaveDb.
 * Nothing is kept between calls, and silence gives finite numbers throughout.
 */
#include "Features.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace Vesk::Bank
{
namespace
{
// The result can equal the sample count, one past the last sample, so use it as an exclusive end
// and not as an index.
int sampleAt(const Take& take, double t)
{
    return juce::jlimit(0, take.audio.getNumSamples(), (int) std::llround(t * take.rate));
}
} // namespace

double toDb(double power)
{
    return power > 0.0 ? 10.0 * std::log10(power) : quietDb;
}

// Divides by the clipped length, so a window hanging over the take's edge is not diluted; envelope
// adds that dilution itself.
double meanSquare(const Take& take, double t0, double t1)
{
    const int a = sampleAt(take, t0), b = sampleAt(take, t1);
    if (b <= a)
        return 0.0;
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = take.audio.getReadPointer(ch);
        for (int i = a; i < b; ++i)
            sum += (double) x[i] * x[i];
    }
    return sum / (2.0 * (b - a));
}

std::vector<double> envelope(const Take& take, double frame, double hop)
{
    std::vector<double> env;
    const double length = take.seconds();
    for (double centre = 0.0; centre <= length; centre += hop)
    {
        // Frames that reach before the start count the silence there.
        const double t0 = centre - frame / 2, t1 = centre + frame / 2;
        // The first 20 ms frame is centred at 0 and has only 10 ms inside the take, so its mean
        // square is halved.
        const double inside = std::max(0.0, std::min(t1, length) - std::max(t0, 0.0));
        env.push_back(inside > 0.0 ? meanSquare(take, t0, t1) * inside / frame : 0.0);
    }
    return env;
}

double attackSeconds(const Take& take, double holdEnd)
{
    constexpr double frame = 0.02, hop = 0.005;
    const auto env = envelope(take, frame, hop);
    // The extra one counts frame 0: a hold of 1 s at 5 ms steps covers 201 frames, the last
    // centred at 1 s. The envelope has at least the frame at 0, so there is a peak to read.
    const auto last = std::min(env.size(), (size_t) (holdEnd / hop) + 1);
    const double peak = *std::max_element(env.begin(), env.begin() + (std::ptrdiff_t) last);
    if (peak <= 0.0)
        return 0.0;
    // 3 dB down in power is a factor of about 0.501. The peak frame passes this test itself, so
    // the search ends there at the latest.
    const double within = peak * std::pow(10.0, -0.3);
    for (size_t k = 0; k < last; ++k)
        if (env[k] >= within)
            return (double) k * hop;
    return holdEnd;
}

double levelAgainstPeakDb(const Take& take, double t, double peakEnd)
{
    constexpr double frame = 0.02, hop = 0.005;
    const auto env = envelope(take, frame, hop);
    const auto last = std::min(env.size(), (size_t) (peakEnd / hop) + 1);
    const double peak = *std::max_element(env.begin(), env.begin() + (std::ptrdiff_t) last);
    // A time past peakEnd may be louder than the peak, hence the cap at 0. Silence at t alone
    // gives a hugely negative figure through quietDb.
    return std::min(0.0, toDb(meanSquare(take, t - 0.1, t + 0.1)) - toDb(peak));
}

std::vector<double> powerSpectrum(const Take& take, double t0, double t1)
{
    constexpr int size = 1 << spectrumOrder;
    juce::dsp::FFT fft(spectrumOrder);
    // The transform works in place and needs room for twice the frame size.
    std::vector<float> window((size_t) size), work((size_t) size * 2);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos(2.0 * M_PI * i / size));

    std::vector<double> power((size_t) size / 2 + 1, 0.0);
    const int a = sampleAt(take, t0), b = sampleAt(take, t1);
    const float* left = take.audio.getReadPointer(0);
    const float* right = take.audio.getReadPointer(1);
    int frames = 0;
    // The second condition gives a range shorter than 8192 samples one zero-padded frame. Longer
    // ranges use whole frames only: 20000 samples give starts at 0, 4096 and 8192, and the rest is
    // not read.
    for (int start = a; start + size <= b || (frames == 0 && start < b); start += size / 2)
    {
        // Clears the previous frame's output, which would otherwise remain behind a short frame.
        std::fill(work.begin(), work.end(), 0.0f);
        for (int i = 0; i < size && start + i < b; ++i)
            work[(size_t) i] = 0.5f * (left[start + i] + right[start + i]) * window[(size_t) i];
        fft.performFrequencyOnlyForwardTransform(work.data(), true);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) work[k] * work[k];
        ++frames;
    }
    for (auto& p : power)
        p /= std::max(1, frames);
    return power;
}

namespace
{
// The low edge is included and the high edge is not, so adjoining ranges share no bin. Bin 0, the
// constant offset, is skipped. The bin width assumes a spectrum made with spectrumOrder.
template <typename Fn>
void overBins(const std::vector<double>& spectrum, double rate, double low, double high, Fn&& fn)
{
    const double binHz = rate / (double) (1 << spectrumOrder);
    for (size_t k = 1; k < spectrum.size(); ++k)
    {
        const double hz = (double) k * binHz;
        if (hz >= low && hz < high)
            fn(hz, spectrum[k]);
    }
}
} // namespace

double centroidHz(const std::vector<double>& spectrum, double rate)
{
    double weighted = 0.0, total = 0.0;
    overBins(spectrum, rate, 20.0, 20000.0, [&](double hz, double p) {
        weighted += hz * p;
        total += p;
    });
    return total > 0.0 ? weighted / total : 0.0;
}

double fractionBelow(const std::vector<double>& spectrum, double rate, double hz)
{
    double below = 0.0, total = 0.0;
    overBins(spectrum, rate, 20.0, 20000.0, [&](double f, double p) {
        total += p;
        if (f < hz)
            below += p;
    });
    return total > 0.0 ? below / total : 0.0;
}

std::vector<double> thirdOctaveDb(const std::vector<double>& spectrum, double rate)
{
    std::vector<double> bands;
    for (int k = 16; k <= 42; ++k) // 10^(k/10) Hz: 39.8 Hz .. 15.8 kHz
    {
        const double centre = std::pow(10.0, k / 10.0);
        double sum = 0.0;
        // At 48 kHz the lowest band runs from 35.5 to 44.7 Hz and holds a single bin, at 41.0 Hz.
        overBins(spectrum, rate, centre * std::pow(2.0, -1.0 / 6.0), centre * std::pow(2.0, 1.0 / 6.0),
                 [&sum](double, double p) { sum += p; });
        bands.push_back(sum);
    }
    double total = 0.0, strongest = 0.0;
    for (double b : bands)
    {
        total += b;
        strongest = std::max(strongest, b);
    }
    // The total is summed before flooring. With the strongest band at -20 dB and the total at -17
    // dB, a band at -75 dB is raised to -60 dB and comes out as -43 dB.
    const double floorDb = toDb(strongest) - 40.0;
    for (auto& b : bands)
        b = std::max(toDb(b), floorDb) - toDb(total);
    return bands;
}

std::vector<double> envelopeShapeDb(const Take& take, double t1)
{
    constexpr double frame = 0.1, hop = 0.05;
    auto env = envelope(take, frame, hop);
    env.resize((size_t) std::llround(t1 / hop) + 1, 0.0); // a take that stopped early is silent after it
    // Taken after the resize, so a louder moment beyond t1 does not shift the shape.
    const double peakDb = toDb(*std::max_element(env.begin(), env.end()));
    for (auto& e : env)
        e = std::max(toDb(e) - peakDb, -40.0);
    return env;
}

// Windows are laid back from the end of the take. If the last loud one starts 1.0 s after the last
// event, the next start is the first quiet one and the tail is 1.05 s.
double tailSeconds(const Take& take)
{
    constexpr double window = 0.5, hop = 0.05;
    // Kept as power, 1e-9 for -90 dB, to compare with mean squares directly.
    const double limit = std::pow(10.0, tailLevelDb / 10.0);
    const double end = take.seconds();
    if (end - window < take.lastEvent)
        return 0.0;
    // Still too loud at the end: the tail is at least as long as the take shows.
    if (meanSquare(take, end - window, end) >= limit)
        return end - take.lastEvent;
    // Walk back from the end to the last window that is too loud.
    for (double start = end - window - hop; start >= take.lastEvent - 1e-9; start -= hop)
        if (meanSquare(take, start, start + window) >= limit)
            return start + hop - take.lastEvent;
    return 0.0;
}

double fractionAtOrAbove(const Take& take, float level)
{
    const int n = take.audio.getNumSamples();
    if (n == 0)
        return 0.0;
    long count = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = take.audio.getReadPointer(ch);
        for (int i = 0; i < n; ++i)
            count += std::abs(x[i]) >= level;
    }
    return (double) count / (2.0 * n);
}

// Compares only the length both share: {0, -6} against {0, -10} gives the root of 16 / 2, about
// 2.83.
double rmsDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    const size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / (double) n);
}
} // namespace Vesk::Bank
