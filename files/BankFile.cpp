/*
 * Converts between bank bytes and the processor's program list. On import, parseBank turns the
 * bytes into a BankData with one column of values per key, and bankPrograms then turns those
 * columns into one record per program, in table order. On export, writeBank goes straight from the
 * records to bytes, placing the chunk's fields at the offsets parseBank reads. Failures travel
 * upward as message strings, an empty one meaning success, so importBankFile can stop before it
 * has touched the processor. exportBankFile captures the current sound first, because writeBank
 * sees just the records it is passed.
 */
#include "BankFile.h"
#include "InputFile.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Vesk
{
namespace
{
const char* const cannotRead = "Could not read the file.";
const char* const notABank = "This is not a SynthEdit bank (.fxb) file.";
const char* const badParameterList = "The bank's parameter list is damaged.";
const char* const noPrograms = "The bank has no programs.";
const char* const badNames = "The bank's program names are damaged.";
const char* const endsEarly = "The bank ends early.";
const char* const otherPlugin = "This bank is for a different plugin: none of its parameters are VESk's.";
const char* const cannotSave = "The bank could not be saved there.";

// Upper limit for both the key count and the program count, so that numbers taken from the file
// cannot ask for more than 1024 lists of 1024 floats.
constexpr int maxCount = 1024;
constexpr uint32_t chunkTag = 0x000D00CE;
constexpr int floatType = 6;
constexpr size_t headerSize = 160; // container header up to the chunk
// One below 255, because a length byte of 255 tells parseBank that a 16-bit length follows, a form
// stringRecord does not write.
constexpr size_t maxNameUnits = 254;

// Bounds are checked by the caller; these only assemble bytes.
uint32_t readLE32(const uint8_t* p) noexcept
{
    // Each byte is widened before its shift, since p[3] << 24 on a promoted int could reach the
    // sign bit. The bytes CE 00 0D 00 give 0x000D00CE.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

int32_t readSigned32(const uint8_t* p) noexcept
{
    const uint32_t u = readLE32(p);
    int32_t s;
    // Copying the bits gives the signed reading: FF FF FF FF becomes -1, which the count checks in
    // parseBank then reject.
    std::memcpy(&s, &u, sizeof s);
    return s;
}

uint32_t readLE16(const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8);
}

// A stored number that is NaN or infinite counts as no number: it reads as 0.
float finiteOrZero(float v) noexcept
{
    return std::isfinite(v) ? v : 0.0f;
}

float readValue(const uint8_t* p, int32_t type) noexcept
{
    if (type == floatType)
    {
        const uint32_t u = readLE32(p);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return finiteOrZero(f);
    }
    // Any type other than floatType is read as a signed integer; beyond 2^24 the float may round
    // it to a neighbour.
    return (float) readSigned32(p);
}

// UTF-16 code units to text: stops at a zero unit, joins surrogate pairs, and turns a lone
// surrogate into U+FFFD so that the string never holds an unencodable code point.
juce::String decodeUtf16(const uint8_t* p, size_t units)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve(units + 1);

    for (size_t i = 0; i < units; ++i)
    {
        const uint32_t u = readLE16(p + 2 * i);
        if (u == 0)
            break;

        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units)
        {
            const uint32_t low = readLE16(p + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // Ten bits come from each half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra ++i steps over the low half, which would otherwise be read
                // again as a lone surrogate.
                chars.push_back((juce::juce_wchar) (0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }

        chars.push_back(u >= 0xD800 && u <= 0xDFFF ? (juce::juce_wchar) 0xFFFD : (juce::juce_wchar) u);
    }

    // The UTF-32 pointer below finds the end of the text by this zero, so it is needed even when
    // units is 0.
    chars.push_back(0);
    return juce::String(juce::CharPointer_UTF32(chars.data()));
}

// Little-endian chunk writer.
struct ChunkWriter
{
    juce::MemoryOutputStream out;

    void u32(uint32_t v) { out.writeInt((int) v); }      // MemoryOutputStream writes little-endian
    void s32(int32_t v) { out.writeInt(v); }
    void f32(float v) { out.writeFloat(v); }

    void stringRecord(const juce::String& text)
    {
        std::vector<uint16_t> units;
        for (auto c = text.getCharPointer(); ! c.isEmpty();)
        {
            const auto ch = (uint32_t) c.getAndAdvance();
            if (ch >= 0x10000)
            {
                // The reverse of decodeUtf16: 0x1F600 less 0x10000 is 0xF600, which splits into
                // 0x3D and 0x200 and so into D83D DE00.
                units.push_back((uint16_t) (0xD800 + ((ch - 0x10000) >> 10)));
                units.push_back((uint16_t) (0xDC00 + ((ch - 0x10000) & 0x3FF)));
            }
            else
            {
                units.push_back((uint16_t) ch);
            }
        }
        if (units.size() > maxNameUnits)
        {
            units.resize(maxNameUnits);
            // Never leave half a surrogate pair behind: that is no character at all.
            if (units.back() >= 0xD800 && units.back() <= 0xDBFF)
                units.pop_back();
        }

        // The marker FF FE FF is followed by the number of UTF-16 units, not bytes; an empty text
        // is the four bytes FF FE FF 00.
        out.writeByte((char) 0xFF);
        out.writeByte((char) 0xFE);
        out.writeByte((char) 0xFF);
        out.writeByte((char) (uint8_t) units.size());
        for (auto u : units)
            out.writeShort((short) u);
    }
};

// Choice values are whole numbers stored as 32-bit integers: nearest, ties to even.
int32_t roundToInt32(float v) noexcept
{
    if (! std::isfinite(v))
        return 0;
    // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4. The work is done in double
    // because a float cannot hold the largest int32 exactly, and the clamp must come before the
    // cast, which is undefined out of range.
    const double r = std::nearbyint((double) v);
    return (int32_t) juce::jlimit((double) std::numeric_limits<int32_t>::min(),
                                  (double) std::numeric_limits<int32_t>::max(), r);
}

void writeBE32(juce::MemoryOutputStream& out, uint32_t v)
{
    out.writeIntBigEndian((int) v);
}
} // namespace

uint32_t paramKey(int row)
{
    return (uint32_t) juce::String(paramDefs[row].id).substring(1).getHexValue32();
}

juce::String parseBank(const void* data, size_t size, BankData& out)
{
    out = {};

    // 172 bytes is the least that holds the key count at 164 and one key at 168.
    if (data == nullptr || size <= 171)
        return cannotRead;

    const auto* bytes = static_cast<const uint8_t*>(data);

    if (std::memcmp(bytes, "CcnK", 4) != 0 || std::memcmp(bytes + 8, "FBCh", 4) != 0)
        return notABank;

    // Positions are 64-bit so that no count read from the file can wrap them.
    const uint64_t end = size;

    const int32_t n = readSigned32(bytes + 164);
    // n is known to be positive before it is widened to unsigned. The bound covers the keys and
    // the program count behind them: with n = 2 the keys lie at 168 and 172, the program count at
    // 176 and the first name at 180.
    if (n < 1 || n > maxCount || end < 172 + 4 * (uint64_t) n)
        return badParameterList;

    out.keys.resize((size_t) n);
    for (int32_t k = 0; k < n; ++k)
        out.keys[(size_t) k] = readLE32(bytes + 168 + 4 * (size_t) k);

    const int32_t m = readSigned32(bytes + 168 + 4 * (size_t) n);
    if (m < 1 || m > maxCount)
        return noPrograms;

    uint64_t pos = 172 + 4 * (uint64_t) n;

    for (int32_t o = 0; o < m; ++o)
    {
        if (pos + 4 > end || bytes[pos] != 0xFF || bytes[pos + 1] != 0xFE || bytes[pos + 2] != 0xFF)
            return badNames;

        uint64_t length = bytes[pos + 3];
        pos += 4;
        // 255 is an escape, not a length: FF 2C 01 announces 300 units.
        if (length == 255)
        {
            if (pos + 2 > end)
                return endsEarly;
            length = readLE16(bytes + pos);
            pos += 2;
        }

        // The length counts two-byte units. A length of 0 passes and adds an empty name, which
        // keeps names and value columns aligned by program index.
        if (pos + 2 * length > end)
            return endsEarly;

        out.names.add(decodeUtf16(bytes + pos, (size_t) length));
        pos += 2 * length;
    }

    for (int32_t k = 0; k < n; ++k)
    {
        if (pos + 8 > end)
            return endsEarly;

        const int32_t type = readSigned32(bytes + pos);
        const int32_t count = readSigned32(bytes + pos + 4);
        // 16 is the 8 bytes of type and count before the values plus the 8 bytes that follow them:
        // with three values the block needs 28 bytes. Testing for a negative count first keeps the
        // widening from producing a huge number.
        if (count < 0 || pos + 4 * (uint64_t) count + 16 > end)
            return endsEarly;

        const uint8_t* values = bytes + pos + 8;
        // A block with no values leaves these zeros in place. The key still counts as present, so
        // bankPrograms uses 0 for it and not the row's default.
        std::vector<float> list((size_t) m, 0.0f);

        if (count == m)
        {
            for (int32_t j = 0; j < m; ++j)
                list[(size_t) j] = readValue(values + 4 * (size_t) j, type);
        }
        else if (count > 0)
        {
            // A block of another length sets every program to its last value.
            const float last = readValue(values + 4 * ((size_t) count - 1), type);
            std::fill(list.begin(), list.end(), last);
        }

        pos += 8 + 4 * (uint64_t) count;

        // The 32-bit number after the values, then the trailing string record, skipped by
        // its length.
        if (pos + 8 > end)
            return endsEarly;

        // Four bytes of number and three of marker come first, so the string's length byte is at
        // offset 7.
        uint64_t length = bytes[pos + 7];
        pos += 8;
        if (length == 255)
        {
            if (pos + 2 > end)
                return endsEarly;
            length = readLE16(bytes + pos);
            pos += 2;
        }
        pos += 2 * length;

        out.values[out.keys[(size_t) k]] = std::move(list);
    }

    return {};
}

juce::String parseBank(const juce::MemoryBlock& block, BankData& out)
{
    return parseBank(block.getData(), block.getSize(), out);
}

juce::String bankPrograms(const BankData& bank, const std::map<juce::String, float>& trimByName,
                          juce::Array<VeskProcessor::Patch>& out)
{
    out.clear();

    // Points into bank.values, so the bank must stay unchanged while the programs are built. A
    // null entry marks a table row whose key the bank lacks. Looking the keys up here once avoids
    // a map search per program and row.
    std::array<const std::vector<float>*, numParams> columns {};
    int matched = 0;

    for (int row = 0; row < numParams; ++row)
    {
        const auto it = bank.values.find(paramKey(row));
        if (it != bank.values.end())
        {
            columns[(size_t) row] = &it->second;
            ++matched;
        }
    }

    // Ownership is judged by keys alone: one shared key is enough to accept the bank, and the rows
    // without a match fall back to their defaults.
    if (matched == 0)
        return otherPlugin;

    for (int o = 0; o < bank.names.size(); ++o)
    {
        VeskProcessor::Patch patch;
        patch.name = bank.names[o].replaceCharacter(',', ' ');

        // The lookup uses the name after its commas became spaces, so a key in trimByName that
        // contains a comma is never found.
        const auto trim = trimByName.find(patch.name);
        patch.trim = trim != trimByName.end() ? trim->second : 1.0f;

        patch.values.resize((size_t) numParams);
        for (int row = 0; row < numParams; ++row)
        {
            const auto* column = columns[(size_t) row];
            patch.values[(size_t) row] = column != nullptr && (size_t) o < column->size()
                                             ? (*column)[(size_t) o]
                                             : paramDefs[row].defaultValue;
        }

        out.add(std::move(patch));
    }

    return {};
}

juce::MemoryBlock writeBank(const juce::Array<VeskProcessor::Patch>& patches, int currentProgram)
{
    ChunkWriter chunk;
    chunk.u32(chunkTag);
    chunk.s32(numParams);
    for (int row = 0; row < numParams; ++row)
        chunk.u32(paramKey(row));

    chunk.s32(patches.size());
    for (const auto& patch : patches)
        chunk.stringRecord(patch.name);

    for (int row = 0; row < numParams; ++row)
    {
        const auto& def = paramDefs[row];
        const bool isChoice = def.choiceList != nullptr;

        // The type must agree with how the values below are written, because readValue picks its
        // decoding from it; 0 selects the integer reading.
        chunk.s32(isChoice ? 0 : floatType);
        chunk.s32(patches.size());

        for (const auto& patch : patches)
        {
            const float value = (size_t) row < patch.values.size() ? patch.values[(size_t) row] : def.defaultValue;
            if (isChoice)
                chunk.s32(roundToInt32(value));
            else
                chunk.f32(value);
        }

        // These two records fill the 8 bytes that parseBank steps over after the values: a 32-bit
        // number and an empty string.
        chunk.s32(-1);
        chunk.stringRecord({});
    }

    const auto chunkSize = (uint32_t) chunk.out.getDataSize();

    juce::MemoryOutputStream file;
    file.write("CcnK", 4);
    // The container's size field leaves out the tag and itself, the first 8 bytes: a chunk of 1000
    // bytes gives 1152.
    writeBE32(file, chunkSize + (uint32_t) (headerSize - 8));
    file.write("FBCh", 4);
    writeBE32(file, 2);
    file.write("Vesk", 4);
    writeBE32(file, 1);
    writeBE32(file, (uint32_t) patches.size());
    writeBE32(file, (uint32_t) currentProgram);
    // The eight fields above take 32 bytes; 124 zeros and the chunk size then bring the header to
    // headerSize, so the chunk starts at 160 and its key count lands at 164.
    file.writeRepeatedByte(0, 124);
    writeBE32(file, chunkSize);
    file.write(chunk.out.getData(), chunk.out.getDataSize());

    return file.getMemoryBlock();
}

juce::String importBankFile(VeskProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    juce::MemoryBlock bytes;
    if (readInputFile(file, maxBankFileBytes, bytes) != InputFileResult::ok)
        return cannotRead;

    BankData bank;
    if (auto error = parseBank(bytes, bank); error.isNotEmpty())
        return error;

    juce::Array<VeskProcessor::Patch> programs;
    if (auto error = bankPrograms(bank, processor.trimByName, programs); error.isNotEmpty())
        return error;

    // Reached after both conversions succeeded, so a bad file leaves the old list intact. The list
    // is replaced before program 0 is selected, so that the index refers to the new bank;
    // parseBank guarantees at least one program.
    processor.patches = std::move(programs);
    processor.bankName = file.getFileNameWithoutExtension();
    processor.bankModified = true;
    processor.setCurrentProgram(0);
    processor.updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
    return {};
}

juce::String exportBankFile(VeskProcessor& processor, const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return {};

    const auto target = file.withFileExtension(".fxb");

    const int current = processor.currentProgram.load();
    // The capture must precede writeBank, or the file would hold the stored program without its
    // live edits. It changes the list even if the write then fails, while bankName changes just on
    // success.
    processor.captureCurrent(processor.patches.getReference(current));
    processor.bankModified = true;

    const auto bytes = writeBank(processor.patches, current);
    if (! target.replaceWithData(bytes.getData(), bytes.getSize()))
        return cannotSave;

    processor.bankName = target.getFileNameWithoutExtension();
    return {};
}
} // namespace Vesk
