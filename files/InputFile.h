#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Reading a whole input file (a patch, a bank, a MIDI file) without trusting what the path
// names: a FIFO would block the reader forever and a device such as /dev/zero never ends,
// so only regular files are read, and only up to a size no real file of the kind reaches.
namespace Vesk
{
enum class InputFileResult
{
    ok,
    missing,    // nothing at the path
    notRegular, // a folder, FIFO, socket or device
    tooLarge,   // more bytes than the limit
    unreadable  // no permission, or a read error
};

// The limits for the project's own kinds of file: a patch is about 10 kB and a bank of
// 128 programs about 80 kB; a MIDI file of a long, dense piece stays well below its limit.
constexpr size_t maxPatchFileBytes = 4u << 20;
constexpr size_t maxBankFileBytes = 4u << 20;
constexpr size_t maxMidiFileBytes = 16u << 20;

// Reads the file into out (replacing its content) when it is a regular file of at most
// maxBytes bytes. The file is opened without blocking and checked on the open handle, so a
// path swapped for a FIFO between a check and the read cannot block it either.
InputFileResult readInputFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& out);

// The same checks without reading: what readInputFile would say before its first read.
InputFileResult checkInputFile(const juce::File& file, size_t maxBytes);

// A short English phrase for a result other than ok, for messages such as
// "cannot read patch file x: " + phrase.
juce::String describe(InputFileResult result, size_t maxBytes);
} // namespace Vesk
