/*
 * Opens a file, checks it through its descriptor and reads it whole within a size limit.
 * checkInputFile and readInputFile share openChecked, so both apply the same tests, and an
 * OpenFile on the caller's stack keeps the descriptor open for as long as it is needed. The read
 * loop then enforces the limit again on the bytes that really arrive.
 */
#include "InputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vesk
{
namespace
{
// Owns the descriptor and closes it on each way out, early returns included. It is passed by
// reference, since a copy would close the same descriptor twice.
struct OpenFile
{
    int fd = -1;
    struct stat info {};
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

InputFileResult openChecked(const juce::File& file, size_t maxBytes, OpenFile& f)
{
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting for one.
    f.fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? InputFileResult::missing : InputFileResult::unreadable;
    if (::fstat(f.fd, &f.info) != 0)
        return InputFileResult::unreadable;
    if (! S_ISREG(f.info.st_mode))
        return InputFileResult::notRegular;
    if ((unsigned long long) f.info.st_size > (unsigned long long) maxBytes)
        return InputFileResult::tooLarge;
    return InputFileResult::ok;
}
} // namespace

InputFileResult checkInputFile(const juce::File& file, size_t maxBytes)
{
    OpenFile f;
    return openChecked(file, maxBytes, f);
}

InputFileResult readInputFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& out)
{
    OpenFile f;
    if (const auto result = openChecked(file, maxBytes, f); result != InputFileResult::ok)
        return result;
    const int fd = f.fd;

    // The size may change while the file is read: read one byte past the limit at most, so
    // that a file that grew beyond it is refused too.
    juce::MemoryBlock data((size_t) f.info.st_size + 1, false);
    // The spare byte in the buffer lets an unchanged file finish without growing it: 100 bytes go
    // into 101, and the next read returns 0.
    size_t filled = 0;
    for (;;)
    {
        if (filled == data.getSize())
        {
            if (filled > maxBytes)
                return InputFileResult::tooLarge;
            // A full 101-byte buffer grows to 4298 bytes, or to maxBytes + 1 if that is less.
            // Growing before the read matters, because a read into no space also returns 0 and
            // would pass for the end of the file.
            data.setSize(juce::jmin(maxBytes + 1, data.getSize() * 2 + 4096), false);
        }
        const auto got = ::read(fd, static_cast<char*>(data.getData()) + filled, data.getSize() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return InputFileResult::unreadable;
        if (got == 0)
            break;
        filled += (size_t) got;
    }
    if (filled > maxBytes)
        return InputFileResult::tooLarge;

    data.setSize(filled, false);
    // Assigned last, so out keeps its old content on any failure.
    out = std::move(data);
    return InputFileResult::ok;
}

juce::String describe(InputFileResult result, size_t maxBytes)
{
    switch (result)
    {
        case InputFileResult::ok: return {};
        case InputFileResult::missing: return "not found";
        case InputFileResult::notRegular: return "not a regular file";
        case InputFileResult::tooLarge: return "larger than " + juce::String((juce::int64) (maxBytes >> 20)) + " MB";
        case InputFileResult::unreadable: return "cannot be read";
    }
    return {};
}
} // namespace Vesk
