#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The whole skin: the six pictures in the order of their files, drawn afresh.
namespace VeskSkin
{
struct Picture
{
    juce::String fileName; // "background.png", ... ; the resource is named with '_' for '.'
    juce::Image image;
};

// Draws all six pictures at design size, then the same six at twice it (their files named
// with "_2x" before the extension); on failure returns none and says why in error.
std::vector<Picture> drawAll(juce::String& error);

// The PNG bytes written for an image.
juce::MemoryBlock encode(const juce::Image& image);

// Pixels of a PNG as read back (what the editor sees); a null image when unreadable.
juce::Image decode(const void* data, size_t size);

// Empty when both images hold the same pixels, otherwise where they first differ.
juce::String difference(const juce::Image& expected, const juce::Image& actual);
} // namespace VeskSkin
