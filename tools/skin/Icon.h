#pragma once

#include "Skin.h"

// The application icon in the skin's colours, at the sizes the desktop's icon theme takes:
// "vesk-48.png", "vesk-64.png", "vesk-128.png", "vesk-256.png".
namespace VeskSkin
{
std::vector<Picture> drawIcons();
}
