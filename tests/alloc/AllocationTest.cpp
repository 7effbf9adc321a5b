// Real-time safety: after prepareToPlay, processBlock must neither allocate nor free.
// This binary replaces the global operator new/delete family and, where the C library
// allows it, malloc and friends, and counts every call while a block is being processed.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
std::atomic<long> releases { 0 };

void noteAllocation() noexcept
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void noteRelease(void* p) noexcept
{
    if (p != nullptr && counting.load(std::memory_order_relaxed))
        releases.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#define VESK_COUNT_MALLOC 1
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

// The C allocator, counted: catches allocations that bypass operator new.
extern "C" void* malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}
extern "C" void* memalign(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    noteAllocation();
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
extern "C" void free(void* p)
{
    noteRelease(p);
    __libc_free(p);
}

namespace
{
void* rawAllocate(size_t size) { return __libc_malloc(size == 0 ? 1 : size); }
void* rawAllocateAligned(size_t size, size_t alignment) { return __libc_memalign(alignment, size == 0 ? 1 : size); }
void rawFree(void* p) { __libc_free(p); }
} // namespace
#else
namespace
{
void* rawAllocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void* rawAllocateAligned(size_t size, size_t alignment) { return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment); }
void rawFree(void* p) { std::free(p); }
} // namespace
#endif

// The C++ allocator, counted once per call (it does not go through the counted malloc).
void* operator new(size_t size)
{
    noteAllocation();
    if (void* p = rawAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return rawAllocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void* operator new(size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = rawAllocateAligned(size, (size_t) alignment))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* p) noexcept
{
    noteRelease(p);
    rawFree(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { operator delete(p); }

namespace
{
struct PlayingHead : juce::AudioPlayHead
{
    double ppq = 0.0;
    bool playing = true;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(137.0);
        info.setPpqPosition(ppq);
        info.setIsPlaying(playing);
        return info;
    }
};

class Allocation : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    VeskProcessor proc;
    PlayingHead head;

    void set(int slot, float value)
    {
        auto* p = proc.state.getParameter(Vesk::paramId(Vesk::ids()[slot]));
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    void arp(int group, int offset, float value) { set(group + offset, value); }

    // Both engines over the whole keyboard with their effects on, S3 poly, Pluck mono
    // with retrigger (fade-out steals), both arpeggiators running fast over four octaves
    // with a gate pattern.
    void busySound()
    {
        using namespace Vesk::Role;
        set(Osc1LowerRange, 0.0f);
        set(Osc1UpperRange, 10.0f);
        set(Osc2LowerRange, 0.0f);
        set(Osc2UpperRange, 10.0f);
        set(Osc1MonoPoly, 10.0f);
        set(Osc2Mono, 0.0f);
        set(Osc2Retrigger, 10.0f);
        set(Osc1WaveType, 2.0f); // the formant bank
        set(Osc1NoiseAmt, 2.0f);
        set(Osc1EchoAmt, 4.0f);
        set(Osc1EnsembleAmt, 8.0f);
        set(Osc1PhaseAmt, 8.0f);
        set(Osc1RvbAmt, 3.0f);
        set(Osc2ChorusOn, 10.0f);
        set(Osc2Rvb_Mix, 0.5f);
        set(Osc2PreFltOn, 0.0f);
        set(Osc1MonophonicPortamento, 3.0f);
        set(Osc2MonophonicPortamento, 3.0f);
        auto* clock = proc.state.getParameter(Vesk::arpClockId);
        clock->setValueNotifyingHost(clock->convertTo0to1(0.0f)); // Free
        for (const int group : { arp1, arp2 })
        {
            arp(group, arpDirection, group == arp1 ? 5.0f : 4.0f); // Fwd+Back:2, Back+Fwd
            arp(group, arpOctave, 3.0f);                           // four octaves
            arp(group, arpClockDivide, 0.0f);                      // 64
            arp(group, arpGateOnOff, 1.0f);                        // Gate
            arp(group, arpLatch, group == arp1 ? 1.0f : 0.0f);
            for (int g = 0; g < 16; ++g)
                arp(group, arpGatePosition1 + g, g % 3 == 0 ? 0.0f : 10.0f);
        }
    }
};

TEST_F(Allocation, processBlockAllocatesNothingAfterPrepare)
{
    proc.setPlayHead(&head);
    busySound();
    proc.prepareToPlay(rate, blockSize);

    // All MIDI of the passage is built before counting: chords that overrun both engines'
    // voices, mono stack churn, the wheel, and a panic in the middle. The transport plays
    // for three quarters of it and then stops, with the clock mode at "Free".
    constexpr int numBlocks = 240;
    std::vector<juce::MidiBuffer> midi((size_t) numBlocks);
    juce::Random random(42);
    for (int b = 0; b < numBlocks; ++b)
    {
        auto& m = midi[(size_t) b];
        for (int k = 0; k < 6; ++k)
        {
            const int note = 24 + random.nextInt(90);
            m.addEvent(juce::MidiMessage::noteOn(1 + random.nextInt(16), note, (juce::uint8) (1 + random.nextInt(127))),
                       random.nextInt(blockSize));
            if (random.nextBool())
                m.addEvent(juce::MidiMessage::noteOff(1, note), random.nextInt(blockSize));
        }
        m.addEvent(juce::MidiMessage::pitchWheel(1, random.nextInt(16384)), random.nextInt(blockSize));
        if (b == numBlocks / 2)
            m.addEvent(juce::MidiMessage::allNotesOff(1), 100);
    }

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer silence;

    // A few blocks first, so that anything built on first use is built.
    for (int b = 0; b < 4; ++b)
        proc.processBlock(buffer, silence);

    allocations = 0;
    releases = 0;
    double peak = 0.0;
    int soundingBlocks = 0;
    long arpNotes = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        if (b == numBlocks / 3)
            proc.programChanged = true; // a program change silences everything at once
        head.playing = b < numBlocks * 3 / 4; // then the free clock runs from the held keys

        counting = true;
        proc.processBlock(buffer, midi[(size_t) b]);
        counting = false;
        if (head.playing)
            head.ppq += blockSize * 137.0 / 60.0 / rate;

        const float m = buffer.getMagnitude(0, blockSize);
        peak = std::max(peak, (double) m);
        soundingBlocks += m > 1e-4f ? 1 : 0;
        for (const auto& v : proc.s3Part.voices)
            arpNotes += v.active && v.note >= 128 ? 1 : 0;
        for (const auto& v : proc.pluckPart.voices)
            arpNotes += v.active && v.note >= 128 ? 1 : 0;
    }

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(releases.load(), 0);

    // The passage really was busy: it sounded, and the arpeggiators delivered notes.
    EXPECT_GT(soundingBlocks, numBlocks / 2);
    EXPECT_LT(peak, 1.0);
    EXPECT_GT(arpNotes, 0);
}

TEST_F(Allocation, theCounterSeesAllocations)
{
    // volatile: the compiler may not pair the calls up and drop them.
    allocations = 0;
    releases = 0;
    counting = true;
    void* volatile p = ::operator new(sizeof(int));
    void* volatile q = std::malloc(16);
    counting = false;
    const long seen = allocations.exchange(0);
    counting = true;
    ::operator delete(p);
    std::free(q);
    counting = false;
    const long freed = releases.exchange(0);
#if VESK_COUNT_MALLOC
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(freed, 2);
#else
    EXPECT_GE(seen, 1);
    EXPECT_GE(freed, 1);
#endif
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
