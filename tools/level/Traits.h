#pragma once

#include <vector>

// What a program's values say about how it plays, read from the 150 values in bank units.
namespace Vesk::Bank
{
struct EngineTraits
{
    int lowNote = 0, highNote = 127; // key range after 12.8 notes per unit
    bool heard = false;              // the range holds a key and the volume is above 0
    bool mono = false;
    double portamento = 0.0;         // glide control, 0..10
    bool glides = false;             // glide time constant (0.01 p^2 s) of at least 20 ms
    bool arpeggiates = false;        // the engine's arpeggiator direction is not OFF
};

struct Traits
{
    EngineTraits s3, pluck;
    const char* engines() const; // "S3", "Pluck", "both" or "none"
    bool rangesOverlap() const;  // both heard and their key ranges share a key
};

// Glide control from which a program counts as gliding: time constant 0.01 * 1.5^2 s = 22.5 ms.
constexpr double glidePortamento = 1.5;

Traits traitsOf(const std::vector<float>& values);
} // namespace Vesk::Bank
