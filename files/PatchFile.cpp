/*
 * Converts between patch documents and a single program record. Loading runs parsePatch, which
 * notes the rows a document gives, and then applyPatchData, which lays those rows over an existing
 * record; saving runs writePatch on the record. Both handlers capture the live sound into the
 * current program before using that record, so a partial document changes just the rows it gives.
 */
#include "PatchFile.h"
#include "InputFile.h"
#include "../processor/NumberText.h"

namespace Vesk
{
namespace
{
const char* const notAPatch = "This is not an VESk patch file.";
const char* const cannotSave = "The patch could not be saved there.";
} // namespace

std::optional<PatchData> parsePatch(const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return std::nullopt;

    // Decoded as a file would be: UTF-8, or UTF-16 when a byte-order mark says so.
    juce::MemoryInputStream in(data, size, false);
    juce::XmlDocument document(in.readEntireStreamAsString());
    const auto root = document.getDocumentElement();

    // The root is null when the text does not parse as XML, so this one test covers both damaged
    // and foreign documents.
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase("VESkPatch"))
        return std::nullopt;

    PatchData result;
    // Kept apart from the text because an empty name attribute is still a name; applyPatchData
    // uses the fallback just when the attribute is absent.
    result.hasName = root->hasAttribute("name");
    result.name = root->getStringAttribute("name");

    for (auto* child : root->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase("PARAM") || ! child->hasAttribute("id"))
            continue;

        const auto id = child->getStringAttribute("id");
        const float value = parseNumber(child->getStringAttribute("value"));

        for (int row = 0; row < numParams; ++row)
        {
            // IDs must match exactly, unlike the tag names. An unknown ID is ignored, and of two
            // children with the same ID the later one wins.
            if (id == paramDefs[row].id)
            {
                result.given[(size_t) row] = true;
                result.values[(size_t) row] = value;
            }
        }
    }

    return result;
}

std::optional<PatchData> parsePatch(const juce::MemoryBlock& block)
{
    return parsePatch(block.getData(), block.getSize());
}

void applyPatchData(const PatchData& data, const juce::String& fallbackName, VeskProcessor::Patch& patch)
{
    // Rows added here start at 0 and stay there unless the document gives them; the row defaults
    // are not used.
    if (patch.values.size() < (size_t) numParams)
        patch.values.resize((size_t) numParams, 0.0f);

    for (size_t row = 0; row < (size_t) numParams; ++row)
        if (data.given[row])
            patch.values[row] = data.values[row];

    patch.name = (data.hasName ? data.name : fallbackName).replaceCharacter(',', ' ');
    patch.trim = 1.0f;
}

juce::MemoryBlock writePatch(const VeskProcessor::Patch& patch)
{
    juce::XmlElement root("VESkPatch");
    root.setAttribute("name", patch.name);

    for (int row = 0; row < numParams; ++row)
    {
        const auto& def = paramDefs[row];
        const float value = (size_t) row < patch.values.size() ? patch.values[(size_t) row] : def.defaultValue;

        auto* param = root.createNewChildElement("PARAM");
        param->setAttribute("id", def.id);
        param->setAttribute("name", def.name);
        param->setAttribute("value", (double) value);
    }

    const auto text = root.toString(); // default format: declaration, CR LF, wrapped at 60
    // The byte count leaves out the terminating zero, so the file ends with the document's text.
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String loadPatchFile(VeskProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    juce::MemoryBlock bytes;
    if (readInputFile(file, maxPatchFileBytes, bytes) != InputFileResult::ok)
        return notAPatch;

    const auto data = parsePatch(bytes);
    if (! data)
        return notAPatch;

    // Nothing in the processor has changed up to here, so an unreadable or foreign file leaves the
    // program as it was.
    const int index = processor.currentProgram.load();
    auto& patch = processor.patches.getReference(index);

    processor.captureCurrent(patch);
    // Must follow the capture: the other way round, the live sound would overwrite the values just
    // loaded. setCurrentProgram comes later still, so that it finds the merged record.
    applyPatchData(*data, file.getFileNameWithoutExtension(), patch);
    processor.bankModified = true;
    processor.setCurrentProgram(index);
    processor.updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
    return {};
}

juce::String savePatchFile(VeskProcessor& processor, const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return {};

    const auto target = file.withFileExtension(".veskpatch");

    // A reference into the program list, so the capture updates the stored program itself, and
    // that remains so if writing the file fails.
    auto& patch = processor.patches.getReference(processor.currentProgram.load());
    processor.captureCurrent(patch);
    processor.bankModified = true;

    const auto bytes = writePatch(patch);
    if (! target.replaceWithData(bytes.getData(), bytes.getSize()))
        return cannotSave;
    return {};
}
} // namespace Vesk
