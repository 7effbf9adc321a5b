// vesk-skin OUTDIR          draws the editor's six pictures into OUTDIR as PNG files.
// vesk-skin --check DIR     compares the PNGs in DIR, pixel for pixel, with a fresh drawing.
// vesk-skin --icon OUTDIR   draws the application icon into OUTDIR (vesk-48.png ... vesk-256.png).
// Exit status 0 on success, 1 when the check finds a difference, 2 on bad use or failure.

#include "Icon.h"
#include "Skin.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
int fail(const juce::String& message)
{
    std::fprintf(stderr, "vesk-skin: %s\n", message.toRawUTF8());
    return 2;
}

int write(const juce::File& dir, const std::vector<VeskSkin::Picture>& pictures)
{
    if (! dir.createDirectory())
        return fail("cannot create " + dir.getFullPathName());
    for (const auto& p : pictures)
    {
        const auto bytes = VeskSkin::encode(p.image);
        const auto file = dir.getChildFile(p.fileName);
        if (bytes.isEmpty() || ! file.replaceWithData(bytes.getData(), bytes.getSize()))
            return fail("cannot write " + file.getFullPathName());
    }
    return 0;
}

int check(const juce::File& dir, const std::vector<VeskSkin::Picture>& pictures)
{
    int status = 0;
    for (const auto& p : pictures)
    {
        juce::MemoryBlock committed;
        const auto file = dir.getChildFile(p.fileName);
        if (! file.loadFileAsData(committed))
        {
            std::fprintf(stderr, "vesk-skin: %s is missing\n", file.getFullPathName().toRawUTF8());
            status = 1;
            continue;
        }
        // Compare what the editor would decode, not the encoder's bytes.
        const auto drawn = VeskSkin::encode(p.image);
        const auto why = VeskSkin::difference(VeskSkin::decode(drawn.getData(), drawn.getSize()),
                                              VeskSkin::decode(committed.getData(), committed.getSize()));
        if (why.isNotEmpty())
        {
            std::fprintf(stderr, "vesk-skin: %s differs from a fresh drawing (%s): run vesk-skin %s\n",
                         file.getFullPathName().toRawUTF8(), why.toRawUTF8(), dir.getFullPathName().toRawUTF8());
            status = 1;
        }
    }
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (args.size() == 2 && args[0] == "--icon")
        return write(juce::File::getCurrentWorkingDirectory().getChildFile(args[1]), VeskSkin::drawIcons());

    const bool checking = args.size() == 2 && args[0] == "--check";
    if (! checking && (args.size() != 1 || args[0].startsWith("-")))
        return fail("usage: vesk-skin OUTDIR | vesk-skin --check DIR");

    juce::String error;
    const auto pictures = VeskSkin::drawAll(error);
    if (pictures.empty())
        return fail(error);

    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(args[checking ? 1 : 0]);
    return checking ? check(dir, pictures) : write(dir, pictures);
}
