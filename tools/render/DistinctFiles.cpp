/*
 * Reduces each path given on the command line to an identity, then compares every output with the
 * entries listed before it. Inputs are listed first, so an output meets all of them as well as the
 * earlier outputs. The first match ends the check with a message.
 */
#include "DistinctFiles.h"

#include "Setup.h"

#include <sys/stat.h>

#include <vector>

namespace VeskRender
{
namespace
{
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    juce::String name; // empty for an existing file; the file name inside the folder otherwise
    juce::String path; // when neither it nor its folder exists: the full path

    bool operator==(const Identity& o) const
    {
        return device == o.device && inode == o.inode && name == o.name && path == o.path;
    }
};

// stat follows symbolic links, so a link gets the numbers of its target.
Identity identify(const juce::File& file)
{
    Identity id;
    struct stat info {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) == 0)
    {
        id.device = info.st_dev;
        id.inode = info.st_ino;
    }
    else if (::stat(file.getParentDirectory().getFullPathName().toRawUTF8(), &info) == 0)
    {
        // The folder's numbers alone would make two new files in one folder equal; the name keeps
        // them apart.
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.name = file.getFileName();
    }
    else
    {
        id.path = file.getFullPathName();
    }
    return id;
}

struct Named
{
    const char* option;
    juce::File file;
    bool isInput;
};
} // namespace

bool checkDistinctFiles(const Options& options, juce::String& error)
{
    std::vector<Named> files;
    // Where a rename function is given, the path it returns is compared, not the one typed.
    // Options left empty are skipped.
    const auto add = [&files](const char* option, const juce::String& path, bool isInput, juce::File (*rename)(const juce::File&)) {
        if (path.isNotEmpty())
            files.push_back({ option, rename != nullptr ? rename(resolvePath(path)) : resolvePath(path), isInput });
    };
    add("--midi", options.midiPath, true, nullptr);
    add("--patch", options.patchPath, true, nullptr);
    add("--bank", options.bankPath, true, nullptr);
    add("--out", options.outPath, false, nullptr);
    add("--snapshot", options.snapshotPath, false, nullptr);
    add("--save-patch", options.savePatchPath, false, savedPatchFile);
    add("--export-bank", options.exportBankPath, false, exportedBankFile);

    // ids[i] belongs to files[i]; the loops below rely on the shared index.
    std::vector<Identity> ids;
    for (const auto& f : files)
        ids.push_back(identify(f.file));

    for (size_t b = 0; b < files.size(); ++b)
    {
        if (files[b].isInput)
            continue; // two inputs may well be one file
        // Looking only at earlier entries tests each pair once. With --midi and --out on one file,
        // b = 1 meets a = 0 and the check fails.
        for (size_t a = 0; a < b; ++a)
        {
            if (! (ids[a] == ids[b]))
                continue;
            const auto where = files[b].file.getFullPathName();
            // b is an output here, so the kind of a alone decides the wording.
            error = files[a].isInput
                        ? juce::String(files[b].option) + " " + where + " is the " + files[a].option + " file: it would be overwritten"
                        : juce::String(files[a].option) + " and " + files[b].option + " would both write " + where;
            return false;
        }
    }
    return true;
}
} // namespace VeskRender
