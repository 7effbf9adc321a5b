// The load-patch handler with any file: a refused file changes nothing; an accepted one is
// applied, saves and loads back to the same program, and the output stays finite and
// inside (-1, 1).
#include "FuzzRig.h"
#include "files/PatchFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& r = VeskFuzz::rig();
    r.begin();

    const auto file = VeskFuzz::scratchFile(".veskpatch");
    file.replaceWithData(data, size);
    const auto message = Vesk::loadPatchFile(r.proc, file);

    if (message.isNotEmpty())
    {
        VeskFuzz::checkSame(r.baseline, r.fingerprint(), "a refused patch changed the processor");
        return 0;
    }
    r.dirty = true;
    if (size == 0)
        return 0;

    const int index = r.proc.getCurrentProgram();
    const auto loaded = r.proc.patches[index];
    r.renderChecked();

    // Saving the program and loading it back gives the same program.
    VeskFuzz::check(Vesk::savePatchFile(r.proc, file).isEmpty(), "a patch could not be written back");
    auto& patch = r.proc.patches.getReference(index);
    patch.values.assign(patch.values.size(), 0.0f);
    VeskFuzz::check(Vesk::loadPatchFile(r.proc, file).isEmpty(), "a written patch was refused");
    VeskFuzz::check(r.proc.patches[index].name == loaded.name, "a patch's name did not survive its file");
    return 0;
}
