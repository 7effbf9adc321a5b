#pragma once

#include "../processor/PluginProcessor.h"

#include <array>
#include <cstddef>
#include <optional>

// Single-sound patch files (".veskpatch"): an XML document with root "VESkPatch", a
// "name" attribute and one "PARAM" child per table row ("id", "name", "value" in bank
// units). The parser and writer work on bytes; the handlers at the bottom read or write a
// file and apply the result to the processor's current program.
namespace Vesk
{
// What a patch document says. Rows the document does not mention have given[row] false.
struct PatchData
{
    bool hasName = false;     // the root carries a "name" attribute (possibly empty)
    juce::String name;        // that attribute, as written
    std::array<bool, numParams> given {};
    std::array<float, numParams> values {};
};

// Parses a patch document held in memory (UTF-8, or UTF-16 with a byte-order mark).
// Empty when the bytes are not XML or the root tag is not "VESkPatch" (any letter case).
std::optional<PatchData> parsePatch(const void* data, size_t size);
std::optional<PatchData> parsePatch(const juce::MemoryBlock& block);

// Overwrites the given values of a program record, then its name (the document's name,
// else fallbackName; commas become spaces) and sets its trim to 1.
void applyPatchData(const PatchData& data, const juce::String& fallbackName, VeskProcessor::Patch& patch);

// The document for one program record, as UTF-8 bytes: XML declaration, CR LF line ends,
// 150 "PARAM" children in table order (a missing value is written as the row's default).
juce::MemoryBlock writePatch(const VeskProcessor::Patch& patch);

// Handlers for the patch dialogs. Each returns the message to show the user, or an empty
// string when there is nothing to report (success, or a cancelled dialog).
//
// Load: a file that does not exist does nothing; otherwise the current program takes the
// file's values (parameters it lacks keep their live values), its name and trim 1, and is
// applied.
juce::String loadPatchFile(VeskProcessor& processor, const juce::File& file);

// Save: an empty path does nothing; otherwise the current sound is captured into the
// current program and written to the file with its extension changed to ".veskpatch".
juce::String savePatchFile(VeskProcessor& processor, const juce::File& file);
} // namespace Vesk
