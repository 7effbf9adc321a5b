// The bank importer with any file: a refused file changes nothing; an accepted bank
// replaces the list, exports and imports back to the same list, and the output stays finite
// and inside (-1, 1) with each of its first programs.
#include "FuzzRig.h"
#include "files/BankFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& r = VeskFuzz::rig();
    r.begin();

    const auto file = VeskFuzz::scratchFile(".fxb");
    file.replaceWithData(data, size);
    const auto message = Vesk::importBankFile(r.proc, file);

    if (message.isNotEmpty())
    {
        VeskFuzz::checkSame(r.baseline, r.fingerprint(), "a refused bank changed the processor");
        return 0;
    }
    r.dirty = true;
    if (size == 0)
        return 0;

    for (int program = 0; program < std::min(3, r.proc.getNumPrograms()); ++program)
    {
        r.proc.setCurrentProgram(program);
        r.renderChecked();
    }

    const auto list = r.proc.patches;
    r.proc.setCurrentProgram(0);
    VeskFuzz::check(Vesk::exportBankFile(r.proc, file).isEmpty(), "a bank could not be written back");
    const auto exported = r.proc.patches; // the export captured the current sound
    VeskFuzz::check(Vesk::importBankFile(r.proc, file).isEmpty(), "an exported bank was refused");
    VeskFuzz::check(r.proc.patches.size() == exported.size(), "an exported bank changed its size");
    for (int i = 0; i < exported.size(); ++i)
        for (int row = 0; row < Vesk::numParams; ++row)
            if (Vesk::paramDefs[row].choiceList == nullptr) // continuous rows go as floats
                VeskFuzz::check(std::memcmp(&r.proc.patches[i].values[(size_t) row], &exported[i].values[(size_t) row], sizeof(float)) == 0,
                                "an exported bank changed a value");
    return 0;
}
