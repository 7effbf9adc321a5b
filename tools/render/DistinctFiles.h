#pragma once

#include "Options.h"

namespace VeskRender
{
// Refuses a command line that would write over one of its own inputs (--out on the --midi
// file, --save-patch on the --patch file, ...) or write two outputs to one file. Files are
// told apart as the file system does, by device and inode (so "x", "./x", a symbolic link
// and a hard link to it all count as x); a file that does not exist yet by its folder's
// device and inode and its name. On a clash returns false with a one-line message.
bool checkDistinctFiles(const Options& options, juce::String& error);
} // namespace VeskRender
