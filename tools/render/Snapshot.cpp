#include "Snapshot.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace VeskRender
{
bool writeSnapshot(VeskProcessor& processor, const juce::File& target, double scale, juce::String& error)
{
    juce::Image image;
    {
        VeskEditor editor(processor);
        editor.setSize(VeskPanel::designSize, VeskPanel::designSize);
        image = editor.createComponentSnapshot(editor.getLocalBounds(), true, (float) scale);
    }

    if (! image.isValid())
    {
        error = "the editor gave no picture at scale " + juce::String(scale);
        return false;
    }

    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream(image, png))
    {
        error = "cannot encode the editor picture as PNG";
        return false;
    }

    // replaceWithData writes beside the target and moves it into place, so a failed write
    // leaves an existing file as it was.
    if (! target.replaceWithData(png.getData(), png.getDataSize()))
    {
        error = "cannot write " + target.getFullPathName();
        return false;
    }
    return true;
}
} // namespace VeskRender
