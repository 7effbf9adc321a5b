#pragma once

#include "../processor/PluginProcessor.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Bank files (".fxb"): the big-endian "CcnK"/"FBCh" bank container around a little-endian,
// parameter-keyed chunk (keys, program names, one value block per key). The parser and
// writer work on bytes; the handlers at the bottom read or write a file and replace or
// export the processor's program list.
namespace Vesk
{
// The key of a table row: the hexadecimal number of its ID after the "p" (0x798B for
// "p0000798B").
uint32_t paramKey(int row);

// What a bank file holds, as read: the key list, the program names (commas kept) and, per
// key, one value per program. A later block of the same key has replaced an earlier one.
struct BankData
{
    std::vector<uint32_t> keys;
    juce::StringArray names;
    std::map<uint32_t, std::vector<float>> values;
};

// Parses bank bytes. Returns an empty string on success, otherwise the message that says
// what is wrong with them; out is only meaningful on success.
juce::String parseBank(const void* data, size_t size, BankData& out);
juce::String parseBank(const juce::MemoryBlock& block, BankData& out);

// Turns parsed bank data into a program list: names with commas as spaces, trims from
// trimByName (1 when unknown), table rows the bank lacks at their defaults. Returns an
// empty string on success, or the message for a bank that shares no key with the table.
juce::String bankPrograms(const BankData& bank, const std::map<juce::String, float>& trimByName,
                          juce::Array<VeskProcessor::Patch>& out);

// The bank file for a program list and current program index.
juce::MemoryBlock writeBank(const juce::Array<VeskProcessor::Patch>& patches, int currentProgram);

// Handlers for the bank dialogs. Each returns the message to show the user, or an empty
// string when there is nothing to report (success, or a cancelled dialog).
//
// Import: a file that does not exist does nothing; a bad file changes nothing; otherwise
// the program list is replaced, the bank takes the file's name and program 0 is applied.
juce::String importBankFile(VeskProcessor& processor, const juce::File& file);

// Export: an empty path does nothing; otherwise the current sound is captured into the
// current program and the list is written to the file with its extension changed to
// ".fxb"; on success the bank takes that file's name.
juce::String exportBankFile(VeskProcessor& processor, const juce::File& file);
} // namespace Vesk
