/*
 * Stress test for the processor's two threads. A second thread renders short blocks with notes
 * going on and off, while the test's own thread restores states, imports files, selects and
 * renames programs and moves parameters. The two share the processor and three atomics: a stop
 * flag, a block count and a count of bad samples. Files and states are prepared before the audio
 * thread starts, and the results are judged after it has been joined.
 */
#include "ProcessorFixture.h"
#include "files/BankFile.h"
#include "files/PatchFile.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

// Every call the host and the editor make on the message thread, over and over, while an
// audio thread renders 64-sample blocks: nothing may crash, every sample stays finite and
// inside (-1, 1). Built with -DVESK_TSAN=ON this is the race check of the two threads.
TEST_F(ProcessorTest, messageThreadCallsWhileTheAudioThreadRenders)
{
    proc->prepareToPlay(48000.0, 64);

    // createTempFile only picks an unused path in the temporary folder. The directory itself is
    // made by the next call.
    const auto dir = juce::File::createTempFile("vesk-threads");
    ASSERT_TRUE(dir.createDirectory().wasOk());
    const auto bankFile = dir.getChildFile("small.fxb");
    const auto patchFile = dir.getChildFile("one.veskpatch");
    {
        // This is a copy, so cutting it down to the first five programs leaves the processor's own
        // list alone. The import then brings in a bank of another size than the 128 programs at
        // hand.
        auto list = proc->patches;
        list.removeRange(5, list.size() - 5);
        const auto bank = Vesk::writeBank(list, 0);
        ASSERT_TRUE(bankFile.replaceWithData(bank.getData(), bank.getSize()));
        const auto patch = Vesk::writePatch(proc->patches[40]);
        ASSERT_TRUE(patchFile.replaceWithData(patch.getData(), patch.getSize()));
    }
    // The order matters: this state is saved before the rename and carries no bank, while the one
    // saved after it does. Restoring either at random switches between the two paths.
    const auto plainState = saveState();
    proc->changeProgramName(3, "Changed");
    const auto bankState = saveState();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, badSamples { 0 };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        for (int n = 0; ! stop.load(); ++n)
        {
            midi.clear();
            // A note starts every 40 blocks and is stopped 25 blocks later, leaving 15 blocks for
            // its release. The pitch and the position in the block shift with n: block 40 plays
            // note 76 at sample 40, block 80 note 68 at sample 16.
            if (n % 40 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 36 + n % 48, (juce::uint8) 100), n % 64);
            if (n % 40 == 25)
                midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            buffer.clear();
            proc->processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                {
                    const float x = buffer.getSample(ch, i);
                    // The negated form also counts samples at exactly -1 or 1. The thread only
                    // counts, and the test judges the total once the thread has ended.
                    if (! (std::isfinite(x) && x > -1.0f && x < 1.0f))
                        badSamples.fetch_add(1);
                }
            blocks.fetch_add(1);
        }
    });

    // The fixed seed gives the same series of random numbers on each run. How the calls fall
    // against the audio blocks still varies.
    juce::Random random(11);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    int calls = 0;
    // All three limits must be met: 600 ms, 200 rendered blocks and 160 calls, which is 10 rounds
    // of 16.
    while (std::chrono::steady_clock::now() < until || blocks.load() < 200 || calls < 160) // 10 rounds, also when slowed down
    {
        // The heavy calls once a round, the cheap ones (which a host makes far more often)
        // several times.
        switch (calls++ % 16)
        {
            case 0: { const auto& s = random.nextBool() ? plainState : bankState; proc->setStateInformation(s.getData(), (int) s.getSize()); break; }
            case 1: { juce::MemoryBlock b; proc->getStateInformation(b); break; }
            case 2: EXPECT_EQ(Vesk::importBankFile(*proc, bankFile), ""); break;
            case 3: EXPECT_EQ(Vesk::loadPatchFile(*proc, patchFile), ""); break;
            // The number of programs is read again for each draw, because the restores and imports
            // above can change the list. An index drawn from an old count might lie outside it.
            case 4: case 5: case 6: case 7: proc->setCurrentProgram(random.nextInt(proc->getNumPrograms())); break;
            case 8: case 9: case 10: case 11:
                for (int k = 0; k < 5; ++k)
                    param(random.nextInt(Vesk::numParams)).setValueNotifyingHost(random.nextFloat());
                break;
            case 12: case 13: proc->changeProgramName(proc->getCurrentProgram(), "Name " + juce::String(calls)); break;
            default: proc->getProgramName(random.nextInt(proc->getNumPrograms())); break;
        }
    }
    stop.store(true);
    // Joining makes the two counters final before they are read, and a std::thread that is still
    // joinable when destroyed would end the program.
    audio.join();
    dir.deleteRecursively();

    RecordProperty("messageThreadCalls", calls);
    RecordProperty("audioBlocks", blocks.load());
    EXPECT_EQ(badSamples.load(), 0);
    EXPECT_GE(blocks.load(), 200);
}
