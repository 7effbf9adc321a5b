// setStateInformation with any bytes: a block that is not accepted changes nothing; an
// accepted one leaves a processor whose own state restores to itself and whose output stays
// finite and inside (-1, 1).
#include "FuzzRig.h"
#include "processor/StrictXml.h"

#include <cstddef>
#include <cstdint>

namespace
{
// Equal up to a decimal rounding at the given step, relative for large values.
bool near(float a, float b, float step)
{
    return std::fabs(a - b) <= step * std::max(1.0f, std::fabs(a)) * 1.0001f;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& r = VeskFuzz::rig();

    // The fuzzer's bytes as they are, and the same bytes wrapped as the framework's block,
    // so that the XML text inside is reached without first guessing the header.
    juce::MemoryOutputStream wrapped;
    wrapped.write("VC2!", 4);
    wrapped.writeInt((int) size);
    wrapped.write(data, size);
    wrapped.writeByte(0);

    const std::pair<const void*, size_t> blocks[] = { { data, size }, { wrapped.getData(), wrapped.getDataSize() } };
    for (const auto& [bytes, length] : blocks)
    {
        if (length > (size_t) INT32_MAX)
            continue;
        r.begin();
        r.proc.setStateInformation(bytes, (int) length);
        const auto after = r.fingerprint();
        if (after == r.baseline)
            continue;
        r.dirty = true;

        // Something changed, so the text must have been one well-formed document.
        const auto* text = static_cast<const char*>(bytes) + 8;
        const size_t textSize = length >= 8 ? std::min(length - 8, (size_t) juce::ByteOrder::littleEndianInt(static_cast<const char*>(bytes) + 4)) : 0;
        VeskFuzz::check(length > 8 && Vesk::isAcceptableXml(std::string_view(text, strnlen(text, textSize))),
                        "a state that is not well-formed XML changed the processor");

        // The state written back restores to the same processor, up to the rounding of
        // the bank text's numbers (four decimals for trims, five for values), and once
        // written it is written again byte for byte.
        const auto patches = r.proc.patches;
        std::vector<float> live;
        for (auto* value : r.proc.rawValues)
            live.push_back(value->load());
        const int program = r.proc.getCurrentProgram();
        const float trim = r.proc.currentTrim.load();
        const auto bankName = r.proc.bankName;

        juce::MemoryBlock saved;
        r.proc.getStateInformation(saved);
        r.proc.setStateInformation(saved.getData(), (int) saved.getSize());

        VeskFuzz::check(r.proc.patches.size() == patches.size(), "the state written back has another number of programs");
        for (int i = 0; i < patches.size(); ++i)
        {
            const auto& a = patches.getReference(i);
            const auto& b = r.proc.patches.getReference(i);
            VeskFuzz::check(a.name == b.name, "the state written back changes a name");
            VeskFuzz::check(near(a.trim, b.trim, 0.5e-4f), "the state written back changes a trim");
            VeskFuzz::check(a.values.size() == b.values.size(), "the state written back changes a program's length");
            for (size_t k = 0; k < a.values.size(); ++k)
                VeskFuzz::check(near(a.values[k], b.values[k], 0.5e-5f), "the state written back changes a value");
        }
        for (size_t k = 0; k < live.size(); ++k)
        {
            const float now = r.proc.rawValues[k]->load();
            VeskFuzz::check(now == live[k] || (std::isnan(now) && std::isnan(live[k])), "the state written back changes a parameter");
        }
        VeskFuzz::check(r.proc.getCurrentProgram() == program && r.proc.currentTrim.load() == trim && r.proc.bankName == bankName,
                        "the state written back changes the program, trim or bank name");

        juce::MemoryBlock again;
        r.proc.getStateInformation(again);
        VeskFuzz::checkSame(std::string(static_cast<const char*>(saved.getData()), saved.getSize()),
                            std::string(static_cast<const char*>(again.getData()), again.getSize()),
                            "a restored state is not written back as it was read");
        r.renderChecked();
    }
    return 0;
}
