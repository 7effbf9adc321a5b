// The patch and bank load handlers read only regular files of a sane size: a FIFO, a
// device or a huge file is refused with the handler's own message and changes nothing.

#include "FilesFixture.h"

#include "files/InputFile.h"

#include <filesystem>
#include <sys/stat.h>

namespace
{
using Vesk::InputFileResult;

// An empty subclass gives these tests their own suite name while keeping the fixture's processor,
// folder and snapshots.
class InputFileTest : public FilesTest
{
};

// The check and the read must reach the same verdict for each file, and a refused read must leave
// the caller's buffer as it was.
TEST_F(InputFileTest, OnlyRegularFilesWithinTheLimitAreRead)
{
    const auto small = textFile("small.txt", "twelve bytes");
    const auto fifo = dir.getChildFile("fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so the kind of file has to be known before a blocking open.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zero = dir.getChildFile("zero");
    // The link itself is harmless, but its target supplies bytes without end. The verdict must
    // therefore be about the target.
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(zero, true));

    struct Case
    {
        const char* what;
        juce::File file;
        size_t limit;
        InputFileResult expected;
    };
    // The limit is inclusive: the 12-byte file passes with a limit of 12 and is too large with 11.
    const Case cases[] {
        { "regular file", small, 100, InputFileResult::ok },
        { "exactly at the limit", small, 12, InputFileResult::ok },
        { "one byte over the limit", small, 11, InputFileResult::tooLarge },
        { "missing", dir.getChildFile("absent"), 100, InputFileResult::missing },
        { "folder", dir, 100, InputFileResult::notRegular },
        { "FIFO without a writer", fifo, 100, InputFileResult::notRegular },
        { "link to /dev/zero", zero, 100, InputFileResult::notRegular },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starting with known content shows whether a refused read cleared or overwrote the
        // buffer.
        juce::MemoryBlock bytes("old", 3);
        EXPECT_EQ(Vesk::checkInputFile(c.file, c.limit), c.expected);
        EXPECT_EQ(Vesk::readInputFile(c.file, c.limit, bytes), c.expected);
        if (c.expected == InputFileResult::ok)
            EXPECT_EQ(bytes.toString(), "twelve bytes");
        else
            EXPECT_EQ(bytes.toString(), "old");
    }
}

TEST_F(InputFileTest, LoadHandlersRefuseWhatIsNotARegularFileOfSaneSize)
{
    const auto fifo = dir.getChildFile("fifo.veskpatch");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zero = dir.getChildFile("zero.fxb");
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(zero, true));
    // Sparse: larger than any limit without taking the disk.
    const auto huge = dir.getChildFile("huge.fxb");
    ASSERT_TRUE(huge.create().wasOk());
    // Extends the empty file to 67,108,864 bytes.
    std::filesystem::resize_file(huge.getFullPathName().toStdString(), 64u << 20);

    using Handler = juce::String (*)(VeskProcessor&, const juce::File&);
    struct Case
    {
        const char* what;
        // Both loaders share this signature, so one table can run them over the same files.
        Handler handler;
        juce::File file;
        const char* message;
    };
    const Case cases[] {
        { "patch from a FIFO", Vesk::loadPatchFile, fifo, "This is not an VESk patch file." },
        { "patch from /dev/zero", Vesk::loadPatchFile, zero, "This is not an VESk patch file." },
        { "patch of 64 MB", Vesk::loadPatchFile, huge, "This is not an VESk patch file." },
        { "bank from a FIFO", Vesk::importBankFile, fifo, "Could not read the file." },
        { "bank from /dev/zero", Vesk::importBankFile, zero, "Could not read the file." },
        { "bank of 64 MB", Vesk::importBankFile, huge, "Could not read the file." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so a change is blamed only on the handler that made it.
        const auto before = snapshot();
        EXPECT_EQ(c.handler(*proc, c.file), c.message);
        EXPECT_TRUE(snapshot() == before);
    }
}
} // namespace
