#include "Assets.h"

#include "VeskAssets.h"

juce::Image asset(const char* name)
{
    int size = 0;
    const char* data = VeskAssets::getNamedResource(name, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageCache::getFromMemory(data, size);
}
