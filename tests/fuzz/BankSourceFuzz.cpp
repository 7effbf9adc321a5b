// The bank compiler's parser with any text: a refused source yields no programs; an
// accepted one compiles to asset texts that the processor reads back to the same values,
// and the output stays finite and inside (-1, 1) with its first program.
#include "FuzzRig.h"
#include "BankSource.h"
#include "processor/NumberText.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto result = Vesk::BankSource::parse(text);

    if (! result.error.empty())
    {
        VeskFuzz::check(result.programs.empty(), "a refused bank source still gave programs");
        VeskFuzz::check(result.error.find('\n') == std::string::npos, "an error of more than one line");
        return 0;
    }
    if (result.programs.empty())
        return 0;

    auto& r = VeskFuzz::rig();
    r.begin();
    r.dirty = true;
    r.proc.loadPatchesFrom(Vesk::BankSource::bankText(result.programs), Vesk::BankSource::trimsText(result.programs));
    VeskFuzz::check(r.proc.getNumPrograms() == (int) result.programs.size(), "the compiled bank lost programs");

    for (size_t i = 0; i < result.programs.size(); ++i)
    {
        const auto& source = result.programs[i];
        const auto& loaded = r.proc.patches.getReference((int) i);
        VeskFuzz::check(loaded.name.toStdString() == source.name, "a compiled name reads back differently");
        VeskFuzz::check(loaded.values.size() == source.values.size(), "a compiled program has the wrong length");
        for (size_t row = 0; row < source.values.size(); ++row)
        {
            const float written = Vesk::parseNumber(std::string_view(Vesk::BankSource::formatValue(source.values[row])));
            VeskFuzz::check(loaded.values[row] == written, "a compiled value reads back differently");
            VeskFuzz::check(std::fabs(written - source.values[row]) <= 0.5e-5f * std::max(1.0f, std::fabs(source.values[row])) + 1e-6f,
                            "a compiled value is off by more than its rounding");
        }
    }

    r.proc.setCurrentProgram(0);
    r.renderChecked();
    return 0;
}
