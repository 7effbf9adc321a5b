#pragma once

#include "Promises.h"

#include <juce_graphics/juce_graphics.h>

#include <string>

// The bank's listing and picture, made from the measured bank.
namespace Vesk::Bank
{
// docs/factory-bank.md: per program its number, name, category, engines heard, audition
// phrase and loudness, trim and description, with the category counts.
std::string listingMarkdown(const Bank& bank);

// docs/factory-bank.png: every program as a numbered point, coloured by category, by
// brightness (spectral centroid of the held chord) against its attack time (left) and
// against how far a held note falls in 3 s (right).
juce::Image bankPicture(const Bank& bank);

// Writes both into the folder; false with a message when a file cannot be written.
bool writeDocs(const Bank& bank, const juce::File& folder, std::string& error);
} // namespace Vesk::Bank
