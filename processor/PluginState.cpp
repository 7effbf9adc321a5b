/*
 * Writes and reads the host's saved state: the parameter tree as XML, with the program index, the
 * output trim and, for a changed bank, the whole bank as text lines added as properties. Restoring
 * runs in the order bank, program, trim, parameters, since the index is limited to the list and
 * the closing stateRestored compares the live values with the selected program.
 */
#include "PluginProcessor.h"
#include "NumberText.h"

void VeskProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // A copy, so the extra properties never enter the live tree.
    auto tree = state.copyState();
    tree.setProperty("program", currentProgram.load(), nullptr);
    tree.setProperty("trim", (double) currentTrim.load(), nullptr);

    if (bankModified)
    {
        juce::String text;
        for (const auto& patch : patches)
        {
            juce::StringArray fields;
            fields.add(patch.name);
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
    auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase(state.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (! tree.isValid())
        return;

    const auto bankData = tree.getProperty("bankData").toString();

    if (bankData.isNotEmpty())
    {
        juce::Array<Patch> list;
        for (const auto& line : juce::StringArray::fromLines(bankData))
        {
            const auto fields = Vesk::splitFields(line);
            if (fields.size() < 2)
                continue;

            Patch patch;
            patch.name = fields[0];
            patch.trim = juce::jlimit(0.05f, 50.0f, Vesk::parseNumber(fields[1]));
            patch.values.resize((size_t) Vesk::numParams);
            // Fields 0 and 1 are name and trim, so row 0 reads field 2; rows past a short line's
            // end take their defaults.
            for (int row = 0; row < Vesk::numParams; ++row)
                patch.values[(size_t) row] = row + 2 < fields.size() ? Vesk::parseNumber(fields[row + 2])
                                                                     : Vesk::paramDefs[row].defaultValue;
            list.add(std::move(patch));
        }

        // With no usable line the present bank stays.
        if (! list.isEmpty())
        {
            patches = std::move(list);
            bankName = tree.hasProperty("bankName") ? tree.getProperty("bankName").toString() : juce::String("Bank");
            // Makes the next save write the bank again, since only a modified one is stored.
            bankModified = true;
        }
    }
    else if (bankModified)
    {
        // A state without bank text refers to the factory list, so its program index must not
        // select from a changed bank.
        loadPatches();
        bankName = "VESk factory";
        bankModified = false;
    }

    const int program = tree.hasProperty("program") ? tree.getProperty("program").toString().getIntValue() : 0;
    // With 3 programs a stored 7 becomes 2; an empty list gives 0.
    currentProgram.store(juce::jlimit(0, juce::jmax(0, patches.size() - 1), program));

    // The stored trim is taken as it is, except that it must never reach the output stage
    // as a non-finite or runaway factor: the same clamp as program trims, NaN as 1.
    double trim = tree.hasProperty("trim") ? tree.getProperty("trim").toString().getDoubleValue() : 1.0;
    if (! std::isfinite(trim))
        trim = 1.0;
    currentTrim.store(juce::jlimit(0.05f, 50.0f, (float) trim));

    for (const auto* name : { "program", "trim", "bankName", "bankData" })
        tree.removeProperty(name, nullptr);

    state.replaceState(tree);
    stateRestored();
}
