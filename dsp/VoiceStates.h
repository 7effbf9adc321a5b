#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace Vesk
{
// Nearest integer, halves to even (used for choice indices, which are whole numbers).
inline int nearest(float x) noexcept
{
    return (int) std::nearbyint(x);
}

// Nearest integer, halves away from zero: truncate(x +- 0.49999997).
inline int nearestAway(float x) noexcept
{
    return x >= 0.0f ? (int) (x + 0.49999997f) : (int) (x - 0.49999997f);
}

// The 48-bit linear congruential generator of the drand48 family: advances seed and
// returns its bits 47..16.
inline uint32_t nextRandom48(uint64_t& seed) noexcept
{
    seed = (seed * 0x5DEECE66DULL + 0xBULL) & ((uint64_t(1) << 48) - 1);
    return (uint32_t) (seed >> 16);
}

// Generator bits as a float in [0, 1): the rounding to float can reach 1, so it is held
// just below.
inline float unitFromBits(uint32_t bits) noexcept
{
    const float x = (float) bits * 0x1p-32f;
    return x < 0.99999988f ? x : 0.99999988f;
}

// What every S3 voice reads, rewritten from the parameters once per block. Pitches and
// depths are in octaves (5.0 = A4 = 440 Hz). The buffer pointers are valid for one block.
struct S3State
{
    double sampleRate = 44100.0;
    int32_t waveType = 0;           // wave-bank table 0..10; 2 plays the formant bank
    float detuneWidth = 0.0f;       // 0..10, static spread of the eight oscillators
    float detuneAmount = 0.0f;      // 0..8, depth of the drifting detune
    float noiseTone = 1.0f;         // 1..3 octaves above the played pitch
    float noiseAmount = 0.0f;       // 0..3
    float attack = 0.0f;            // 0..10 envelope controls
    float decay = 0.0f;
    float sustain = 0.0f;           // sustain level times 10
    float release = 0.0f;
    float vibratoDelay = 0.0f;      // tenths of a second, 0..30
    float velocitySensitivity = 0.0f; // 0 none .. 10 full
    float portamento = 0.0f;        // glide control, 0 off
    float octave = 0.0f;            // -2..+2 octaves
    float pitchBend = 0.0f;         // octaves, from the pitch wheel
    const float* vibrato = nullptr; // per sample, octaves
    const float* noise = nullptr;   // pink noise per sample
    std::array<const float*, 6> detuneLfo {}; // L1..L6, values in -5..+5
};

// What every Pluck voice reads, rewritten from the parameters once per block.
struct PluckState
{
    double sampleRate = 44100.0;
    int32_t waveType = 0;           // 0 Sine, 1 Saw, 2 Ramp, 3 Triangle
    float basePitch = 0.0f;         // whole octaves, -2..2
    float harshTone = 0.0f;         // 0..15, exciter level floor
    float noteSwell = 0.0f;         // -3..4, exciter attack
    float velocityToTone = 0.0f;    // 0..10
    float velocityToVolume = 0.0f;  // 0..10, output level floor
    float preFilterCutoff = 5.0f;   // 3..8, pitch of 440 * 2^(x - 5) Hz
    float preFilterResonance = 0.0f; // 0..9
    float preFilterEnvAmount = 0.0f; // 0..10
    bool preFilterActive = false;
    float attack = 0.0f;            // -2..10 amplitude envelope controls
    float decay = 0.0f;
    float sustain = 0.0f;           // sustain level times 10
    float release = 0.0f;
    int32_t envelopeDelaySamples = 0;
    float harmonicsAmount = 0.0f;   // 0..6
    float harmonicsKeyFollow = 0.0f; // 0..6
    float harmonicsLength = 1.0f;   // 1..4
    bool harmonicsKeyTrackInverted = false;
    int32_t harmonicsKeyTrackShape = 0; // 0 Lin, 1 Exp, 2 Inv
    float noteDetune = 0.0f;        // octaves: whole semitones plus fine
    float portamento = 0.0f;
    float pitchBend = 0.0f;         // octaves, from the pitch wheel
    float vibratoDelay = 0.0f;      // tenths of a second, 0..30
    float transientsAttack = 0.0f;  // -3..6
    float transientsDecay = 0.0f;   // 0..10
    float transientsAmount = 0.0f;  // 0..0.06
    float postFilterCutoff = 0.0f;  // 0..10
    float postFilterResonance = 0.0f; // 0..9
    int32_t postFilterTrackShape = 0; // 0 Lin, 1 Exp, 2 Inv
    const float* vibrato = nullptr;      // per sample, octaves
    const float* exciter = nullptr;      // exciter signal per sample
    const float* harmonicsLfo = nullptr; // per sample, -5..+5
};
} // namespace Vesk
