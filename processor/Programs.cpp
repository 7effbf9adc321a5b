/*
 * Keeps the program list: it is built from two texts, one comma-separated line per program and one
 * trim per line, and a selected program's values are then pushed into the parameters.
 * captureCurrent goes the other way and reads the live parameters back in bank units, so its
 * result can be compared with a stored program.
 */
#include "PluginProcessor.h"
#include "NumberText.h"

#include "VeskAssets.h"

namespace
{
juce::String assetText(const char* name)
{
    int size = 0;
    if (const char* data = VeskAssets::getNamedResource(name, size))
        return juce::String::fromUTF8(data, size);
    return {};
}

juce::StringArray nonBlankLines(const juce::String& text)
{
    auto lines = juce::StringArray::fromLines(text);
    // Backwards, because removing a line shifts the later ones down.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty())
            lines.remove(i);
    return lines;
}

float clampTrim(float trim)
{
    return juce::jlimit(0.05f, 50.0f, trim);
}
} // namespace

void VeskProcessor::loadPatches()
{
    loadPatchesFrom(assetText("factory_csv"), assetText("trims_txt"));
}

void VeskProcessor::loadPatchesFrom(const juce::String& bankText, const juce::String& trimsText)
{
    const auto lines = nonBlankLines(bankText);
    const auto trims = nonBlankLines(trimsText);

    patches.clear();

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto fields = Vesk::splitFields(lines[i]);

        Patch patch;
        patch.name = fields.isEmpty() ? juce::String() : fields[0];
        for (int f = 1; f < fields.size(); ++f)
            patch.values.push_back(Vesk::parseNumber(fields[f]));
        // Trims match programs by position among the non-blank lines: the third program takes the
        // third trim. Without one the trim is 1.
        patch.trim = i < trims.size() ? clampTrim(Vesk::parseNumber(trims[i])) : 1.0f;

        trimByName[patch.name] = patch.trim;
        patches.add(std::move(patch));
    }
}

void VeskProcessor::setCurrentProgram(int index)
{
    // isReloadReselection comes last: it needs a valid index and uses up the reload guard, which
    // an out-of-range call must leave as it is.
    if (index < 0 || index >= patches.size() || isReloadReselection(index))
        return;

    const auto& patch = patches.getReference(index);
    currentProgram.store(index);
    currentTrim.store(patch.trim);

    // A program with fewer values leaves the remaining parameters as they are.
    const int count = juce::jmin((int) patch.values.size(), Vesk::numParams);
    for (int row = 0; row < count; ++row)
    {
        if (auto* p = state.getParameter(Vesk::paramId(row)))
        {
            const float value = Vesk::bankToParam(row, patch.values[(size_t) row]);
            p->setValueNotifyingHost(p->convertTo0to1(value));
        }
    }

    programChanged.store(true);
    announceToLv2Host(); // arpClock too, which a program leaves alone
}

const juce::String VeskProcessor::getProgramName(int index)
{
    if (index < 0 || index >= patches.size())
        return {};
    return patches.getReference(index).name;
}

void VeskProcessor::changeProgramName(int index, const juce::String& newName)
{
    if (index < 0 || index >= patches.size())
        return;

    const auto trimmed = newName.trim();
    if (trimmed.isEmpty())
        return;

    // A comma in the name would shift every later field when the saved bank text is split.
    patches.getReference(index).name = trimmed.replaceCharacter(',', ' ').substring(0, 40);
    bankModified = true;
    updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
}

void VeskProcessor::captureCurrent(Patch& patch) const
{
    patch.values.resize((size_t) Vesk::numParams, 0.0f);

    for (int row = 0; row < Vesk::numParams; ++row)
    {
        const float v = rawValues[(size_t) row]->load();
        // Choice parameters hold a list index, while programs store the choice's bank number.
        if (Vesk::paramDefs[row].choiceList != nullptr)
            patch.values[(size_t) row] = Vesk::choiceNumber(row, juce::roundToInt(v));
        else
            patch.values[(size_t) row] = v;
    }
}
