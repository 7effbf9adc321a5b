/*
 * Checks what the processor reports to its host, which bus layouts it takes, how its scratch
 * buffers are sized and how it handles blocks of unusual length. The fixture builds a new
 * processor for each test, and a test that needs scratch or audio calls prepareToPlay itself
 * first.
 */
#include "ProcessorFixture.h"

TEST_F(ProcessorTest, fixedAnswersToTheHost)
{
    EXPECT_TRUE(proc->acceptsMidi());
    EXPECT_FALSE(proc->producesMidi());
    EXPECT_FALSE(proc->isMidiEffect());
    EXPECT_TRUE(proc->hasEditor());
    EXPECT_DOUBLE_EQ(proc->getTailLengthSeconds(), 8.0);
    EXPECT_EQ(proc->getTotalNumInputChannels(), 0);
    EXPECT_EQ(proc->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(proc->getBus(false, 0)->getName(), "Output");
}

TEST_F(ProcessorTest, onlyAStereoOutputIsAccepted)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(proc->checkBusesLayoutSupported(layout));

    layout.inputBuses.add(juce::AudioChannelSet::mono()); // inputs are not looked at
    // JUCE's checkBusesLayoutSupported compares bus counts before asking the processor, so a
    // layout with an extra input goes straight to the processor's own rule here.
    EXPECT_TRUE(proc->isBusesLayoutSupported(layout));

    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_FALSE(proc->checkBusesLayoutSupported(mono));

    juce::AudioProcessor::BusesLayout none;
    EXPECT_FALSE(proc->isBusesLayoutSupported(none));
}

TEST_F(ProcessorTest, scratchBuffersOnlyGrow)
{
    proc->prepareToPlay(48000.0, 16);
    // A host block of 16 still gives 32 samples; the request for 1000 then grows the buffers, and
    // the one for 10 leaves them at 1000.
    EXPECT_EQ(proc->s3Mix.getNumSamples(), 32);
    proc->ensureScratch(1000);
    for (auto* b : { &proc->s3Mix, &proc->pluckMix, &proc->fxScratch, &proc->modScratch })
        EXPECT_EQ(b->getNumSamples(), 1000);
    EXPECT_EQ(proc->fxScratch.getNumChannels(), 4);
    EXPECT_EQ(proc->modScratch.getNumChannels(), 12);
    proc->ensureScratch(10);
    EXPECT_EQ(proc->modScratch.getNumSamples(), 1000);
}

TEST_F(ProcessorTest, blocksOfAnyLengthConsumeMidiAndStayFinite)
{
    proc->prepareToPlay(44100.0, 512);
    // The lengths cover empty blocks, both sides of 32, and 4096, eight times the prepared 512.
    // One processor runs them all, so state left by a block carries into the next.
    for (int n : { 0, 1, 31, 32, 33, 40, 4096 })
    {
        juce::AudioBuffer<float> buffer(2, n);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60), n + 5); // beyond the block: dropped
        proc->processBlock(buffer, midi);
        EXPECT_TRUE(midi.isEmpty()) << n;
        // A comparison with NaN is false, so this one test catches NaN and infinity as well as
        // samples at or above full scale.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(std::abs(buffer.getSample(ch, i)) < 1.0f) << n;
    }
}
