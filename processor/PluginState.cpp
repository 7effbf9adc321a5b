#include "PluginProcessor.h"
#include "NumberText.h"
#include "StrictXml.h"

#include <cstring>

namespace
{
// The text of the framework's state block (as copyXmlToBinary writes it: "VC2!", a 32-bit
// little-endian text length, the text, a zero byte), read as getXmlFromBinary reads it: at
// most the stored length, and no further than a zero byte. Empty when the block is no such
// block.
std::string_view stateText(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (length <= 0)
        return {};

    const auto* text = static_cast<const char*>(data) + 8;
    const auto size = (size_t) juce::jmin(sizeInBytes - 8, length);
    const auto* zero = static_cast<const char*>(std::memchr(text, 0, size));
    return { text, zero != nullptr ? (size_t) (zero - text) : size };
}
} // namespace

void VeskProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto tree = state.copyState();
    tree.setProperty("program", currentProgram.load(), nullptr);
    tree.setProperty("trim", (double) currentTrim.load(), nullptr);

    if (bankModified)
    {
        juce::String text;
        for (const auto& patch : patches)
        {
            juce::StringArray fields;
            // A line end would split the program in two on the next restore: the text
            // holds a name as one line, as it holds no comma (which every name lacks).
            fields.add(patch.name.replaceCharacters("\r\n", "  "));
            fields.add(juce::String((double) patch.trim, 4));
            for (float v : patch.values)
                fields.add(juce::String((double) v, 5));
            text << fields.joinIntoString(",") << "\n";
        }
        tree.setProperty("bankName", bankName, nullptr);
        tree.setProperty("bankData", text, nullptr);
    }

    if (auto xml = tree.createXml())
        copyXmlToBinary(*xml, destData);
}

void VeskProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = Vesk::parseCheckedXml(stateText(data, sizeInBytes));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase(state.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (! tree.isValid())
        return;

    const auto bankData = tree.getProperty("bankData").toString();

    if (bankData.isNotEmpty())
    {
        juce::Array<Patch> list;
        for (const auto line : Vesk::splitLines(Vesk::bytesOf(bankData)))
        {
            const auto fields = Vesk::splitFields(line);
            if (fields.size() < 2)
                continue;

            Patch patch;
            patch.name = Vesk::textFromBytes(fields[0]);
            patch.trim = juce::jlimit(0.05f, 50.0f, Vesk::parseNumber(fields[1]));
            patch.values.resize((size_t) Vesk::numParams);
            for (size_t row = 0; row < (size_t) Vesk::numParams; ++row)
                patch.values[row] = row + 2 < fields.size() ? Vesk::parseNumber(fields[row + 2])
                                                            : Vesk::paramDefs[row].defaultValue;
            list.add(std::move(patch));
        }

        if (! list.isEmpty())
        {
            patches = std::move(list);
            bankName = tree.hasProperty("bankName") ? tree.getProperty("bankName").toString() : juce::String("Bank");
            bankModified = true;
        }
    }
    else if (bankModified)
    {
        loadPatches();
        bankName = "VESk factory";
        bankModified = false;
    }

    const int program = tree.hasProperty("program") ? Vesk::readInteger(Vesk::bytesOf(tree.getProperty("program").toString())) : 0;
    currentProgram.store(juce::jlimit(0, juce::jmax(0, patches.size() - 1), program));

    // The stored trim is taken as it is, except that it must never reach the output stage
    // as a non-finite or runaway factor: the same clamp as program trims, NaN as 1.
    double trim = tree.hasProperty("trim") ? Vesk::readDecimal(Vesk::bytesOf(tree.getProperty("trim").toString())).value : 1.0;
    if (! std::isfinite(trim))
        trim = 1.0;
    currentTrim.store(juce::jlimit(0.05f, 50.0f, (float) trim));

    for (const auto* name : { "program", "trim", "bankName", "bankData" })
        tree.removeProperty(name, nullptr);

    // The value-tree state reads each "value" text with the framework's number reader,
    // which overflows on long exponents: hand it the number already read (the same value
    // for every text that reader handles).
    for (auto child : tree)
        if (child.hasProperty("value"))
            child.setProperty("value", Vesk::readDecimal(Vesk::bytesOf(child.getProperty("value").toString())).value, nullptr);

    state.replaceState(tree);
    stateRestored();
}
