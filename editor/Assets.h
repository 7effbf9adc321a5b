#pragma once

#include <juce_graphics/juce_graphics.h>

// The embedded image of this resource name ("knob_png", "background_png", ...), decoded once
// through the image cache; a null image when there is no such resource.
juce::Image asset(const char* name);

// The same picture drawn at twice the design resolution ("knob_png" finds "knob_2x_png"),
// or a null image when there is none or it is not exactly twice the design-size picture.
juce::Image sharpAsset(const char* name);

// A skin picture in both sets: the design-size one, which gives sizes and frame layouts,
// and the one drawn at twice it for where a design pixel covers more than one screen pixel.
struct SkinPicture
{
    juce::Image normal;
    juce::Image sharp;

    static SkinPicture load(const char* name) { return { asset(name), sharpAsset(name) }; }
    bool isValid() const { return normal.isValid(); }
};

// True when g maps one design pixel onto more than one device pixel: the window's scale
// times the display's (or a snapshot's) is above 1, and the 2x set is the one to draw from.
bool drawsSharp(juce::Graphics& g);

// Draws the source rectangle of the picture (in design-size pixels) into dest, from the
// 2x set where drawsSharp, otherwise from the design-size set.
void drawPicture(juce::Graphics& g, const SkinPicture& picture, juce::Rectangle<int> dest, juce::Rectangle<int> source);
