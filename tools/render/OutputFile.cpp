/*
 * Writes audio through a temporary file, so that the target changes only once the audio is
 * complete. The calls go open, write for each block, then commit; write and commit return false
 * when no file is open. A failed commit drops the temporary file as well, so another try has to
 * start from open.
 */
#include "OutputFile.h"

namespace VeskRender
{
bool OutputFile::checkTarget(const juce::File& target, juce::String& error)
{
    if (target.isDirectory())
        error = "cannot write " + target.getFullPathName() + ": it is a folder";
    else if (! target.getParentDirectory().isDirectory())
        error = "cannot write " + target.getFullPathName() + ": folder does not exist";
    else if (target.exists() && ! target.hasWriteAccess())
        error = "cannot write " + target.getFullPathName() + ": permission denied";
    return error.isEmpty();
}

bool OutputFile::open(const juce::File& target, double sampleRate, juce::String& error)
{
    if (! checkTarget(target, error))
        return false;

    file = target;
    temp = std::make_unique<juce::TemporaryFile>(target, juce::TemporaryFile::useHiddenFile);
    guard = std::make_unique<SignalGuard>(temp->getFile());

    auto stream = std::make_unique<juce::FileOutputStream>(temp->getFile());
    if (! stream->openedOk())
    {
        error = "cannot write " + target.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
        stream.reset();
        temp.reset();
        return false;
    }

    juce::WavAudioFormat wav;
    writer.reset(wav.createWriterFor(stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write a WAV file at " + juce::String(sampleRate) + " Hz";
        // The stream is still owned here, because createWriterFor takes it over only when it
        // returns a writer. It is closed before the temporary file goes, since some systems refuse
        // to delete an open file.
        stream.reset();
        temp.reset();
        return false;
    }
    stream.release(); // owned by the writer now
    return true;
}

bool OutputFile::write(const juce::AudioBuffer<float>& buffer, int numSamples)
{
    return writer != nullptr && writer->writeFromAudioSampleBuffer(buffer, 0, numSamples);
}

bool OutputFile::commit(juce::String& error)
{
    // Has to come before the move, which would otherwise put a file with an unfinished header at
    // the target.
    writer.reset(); // finishes the header and closes the stream

    if (temp == nullptr || ! temp->overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + file.getFullPathName();
        temp.reset();
        return false;
    }
    temp.reset();
    return true;
}
} // namespace VeskRender
