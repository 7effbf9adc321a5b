#pragma once

#include "ProgramRender.h"

#include <vector>

// Figures measured from a rendered take. Levels are of both channels together (mean square
// over left and right); times are seconds from the start of the take.
namespace Vesk::Bank
{
constexpr double quietDb = -300.0; // level of digital silence

double toDb(double power); // 10 log10, quietDb for 0

// Mean square over both channels from t0 to t1 (clipped to the take).
double meanSquare(const Take& take, double t0, double t1);

// Short-time mean square in frames of `frame` seconds every `hop` seconds, frame k
// centred at k * hop.
std::vector<double> envelope(const Take& take, double frame, double hop);

// Attack: from the start to the first envelope frame within 3 dB of the envelope's peak over
// [0, holdEnd] (20 ms frames every 5 ms).
double attackSeconds(const Take& take, double holdEnd);

// Level at time t (mean square over t +- 0.1 s) against the peak of the 20 ms envelope over
// [0, peakEnd], in dB (0 or below).
double levelAgainstPeakDb(const Take& take, double t, double peakEnd);

// Long-term power spectrum over [t0, t1] of the sum of both channels: Hann-windowed FFT
// frames of 2^13 samples, half overlapping, averaged. Bin k is at k * rate / 8192.
std::vector<double> powerSpectrum(const Take& take, double t0, double t1);
constexpr int spectrumOrder = 13;

double centroidHz(const std::vector<double>& spectrum, double rate);       // over 20 Hz..20 kHz
double fractionBelow(const std::vector<double>& spectrum, double rate, double hz); // of 20 Hz..20 kHz

// Third-octave band levels (centres 40 Hz to 16 kHz, 27 bands) of a power spectrum, in dB
// against the total over those bands, each floored 40 dB under the strongest (quieter bands
// are noise and decay, not timbre).
std::vector<double> thirdOctaveDb(const std::vector<double>& spectrum, double rate);

// The 100 ms envelope every 50 ms over [0, t1], in dB against its peak, floored at -40 dB.
std::vector<double> envelopeShapeDb(const Take& take, double t1);

// Time after the last event from which every later 0.5 s window (every 50 ms) has an RMS
// below -90 dBFS. A take that stops early on silence is silent after its end. When the last
// window of the take is still louder, the result is the take's whole length after the last
// event: the tail is at least that long.
double tailSeconds(const Take& take);
constexpr double tailLevelDb = -90.0;

// Share of samples (both channels) with |x| at or above `level`.
double fractionAtOrAbove(const Take& take, float level);

// Root mean square of the difference of two equally long dB vectors.
double rmsDifference(const std::vector<double>& a, const std::vector<double>& b);
} // namespace Vesk::Bank
