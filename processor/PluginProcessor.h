#pragma once

#include "../params/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

// ==== section: includes of voice states ====
#include "../dsp/VoiceStates.h"
// ==== end section ====
// ==== section: includes of voices ====
#include "../dsp/Part.h"
#include "../dsp/PluckVoice.h"
#include "../dsp/S3Voice.h"
// ==== end section ====
// ==== section: includes of arpeggiators ====
#include "../dsp/Arpeggiator.h"
// ==== end section ====
// ==== section: includes of effects ====
#include "../dsp/Chorus.h"
#include "../dsp/DcBlocker.h"
#include "../dsp/Echo.h"
#include "../dsp/Ensemble.h"
#include "../dsp/GrainShifter.h"
#include "../dsp/Phaser.h"
#include "../dsp/StereoReverb.h"
#include "../dsp/Svf.h"
// ==== end section ====

// The instrument: two engines (S3 and Pluck) played from one keyboard over their own key
// ranges, a program list with the factory bank, and the host state.
class VeskProcessor : public juce::AudioProcessor
{
public:
    // The bits of the inputs some coefficients were last worked out from (parameters, the
    // rate): while they stay the same, so do the coefficients, and their tan and exp2 calls
    // are skipped.
    template <size_t N>
    struct InputMemo
    {
        std::array<uint32_t, N> bits {};
        bool valid = false;

        // True when x holds the bits seen last time; records them either way.
        bool unchanged(const std::array<float, N>& x) noexcept
        {
            std::array<uint32_t, N> b;
            std::memcpy(b.data(), x.data(), sizeof b);
            const bool same = valid && b == bits;
            bits = b;
            valid = true;
            return same;
        }
    };

    // A program: name (never holds a comma), 150 values in bank units, output trim.
    struct Patch
    {
        juce::String name;
        std::vector<float> values;
        float trim = 1.0f;
    };

    VeskProcessor();
    ~VeskProcessor() override;

    const juce::String getName() const override { return "VESk"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 8.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return patches.size(); }
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Program list (message thread only).
    void loadPatches();
    void captureCurrent(Patch& patch) const;
    // Builds a program list from factory-bank text and trims text (the formats of the
    // embedded assets); loadPatches feeds it the assets.
    void loadPatchesFrom(std::string_view bankText, std::string_view trimsText);

    // Parameter values told to the host beyond the change notices (HostNotices.cpp).
    void announceParameters(); // every parameter's value through the wrapper's change path
    void announceToLv2Host();  // the same, in the LV2 plug-in only
    void stateRestored();      // called at the end of setStateInformation
    bool isReloadReselection(int index); // a host re-selecting the restored program (see there)

    // Live value of a role slot (see Roles.h), in bank units or as a choice index.
    float param(int role) const noexcept { return roleValues[(size_t) role]->load(std::memory_order_relaxed); }

    // Audio side.
    void ensureScratch(int numSamples);
    void silenceAll();
    bool engineHolds(int engine, int note) const noexcept; // key-range test, 0 = S3, 1 = Pluck
    void handleMidi(const juce::MidiMessageMetadata& event);
    bool anyVoiceActive() const noexcept; // some voice of either engine sounds

    // Voice states and modulation buffers (VoiceStates.cpp).
    void updateStates(double sampleRate);
    void fillModulationBuffers(int numSamples); // both passes below at once
    // The generators' recurrences over a block (phases, noise), leaving the sines' angles in
    // the buffers; then the sines, which only voices read: the block loop runs them once a
    // voice sounds in the block, so a silent engine pays only for the recurrences. Each
    // engine's sines are worked out only when asked for (by default both).
    void startModulationBuffers(int numSamples);
    void finishModulationBuffers(bool s3 = true, bool pluck = true) noexcept;
    void updateBendRanges();          // once per block: rounded bend ranges of both engines
    void applyPitchWheel(float bend); // bend in -1..1 (8192 = 0)

    // Voices and their allocation (Voices.cpp).
    void prepareVoices(double sampleRate); // wave bank, engines silenced, string lines sized
    void silenceVoices();                  // both engines idle at once, no release
    void engineNoteOn(int engine, int note, float velocity); // engine 0 = S3, 1 = Pluck
    void engineNoteOff(int engine, int note);
    void renderVoices(int start, int length);

    // Arpeggiators and clock (Arps.cpp).
    void updateArpSettings();  // called by updateStates: both Arpeggiator::Settings from the parameters
    void resetArps();        // held lists and patterns emptied, clock untouched
    void resetArpClock();    // step counters and free clocks back to the start
    void restartArpSteps();  // transport started: both step counters to -1
    void runArps(int start, int length, double beatsPerSample, double ppq, bool playing, bool hasPosition);

    // Engine chains and output stage (EngineChains.cpp).
    void prepareEffects(double sampleRate);
    void runChains(juce::AudioBuffer<float>& output, int numSamples);

    // ---- members ----
    const double fallbackTempo = 120.0;

    juce::AudioProcessorValueTreeState state;

    juce::Array<Patch> patches;
    juce::String bankName { "VESk factory" };
    bool bankModified = false;
    std::map<juce::String, float> trimByName;

    std::atomic<int> currentProgram { 0 };
    std::atomic<float> currentTrim { 1.0f };
    std::atomic<bool> programChanged { false };
    std::atomic<bool> republishPending { false }; // VST3: restored off the message thread, not yet republished
    std::atomic<bool> reloadGuard { false };      // restored edits, no block processed since
    std::vector<float> reloadGuardValues;         // the restored program's values (message thread)

    std::array<std::atomic<float>*, Vesk::numParams> rawValues {};
    // rawValues by role slot (rawValues[ids()[slot]]), filled once by the constructor: the
    // ids never change, and param() then reads a value with one lookup instead of two.
    std::array<std::atomic<float>*, Vesk::Role::count> roleValues {};
    std::atomic<float>* arpClockValue = nullptr;

    // Scratch buffers, all of one length, grown by ensureScratch and never shrunk.
    juce::AudioBuffer<float> s3Mix { 1, 0 };
    juce::AudioBuffer<float> pluckMix { 1, 0 };
    juce::AudioBuffer<float> fxScratch { 4, 0 };
    juce::AudioBuffer<float> modScratch { 12, 0 };

    bool wasPlaying = false; // transport playing at the previous block

    // ==== section: members of voice states ====
    Vesk::S3State s3State;       // read by every S3 voice, rewritten each block
    Vesk::PluckState pluckState; // read by every Pluck voice, rewritten each block
    bool s3Mono = false;         // engine-mode flags, passed to every note call
    bool pluckMono = false;
    bool s3Retrigger = false;
    bool pluckRetrigger = false;
    int s3BendRange = 0;         // whole semitones of wheel travel, read once per block
    int pluckBendRange = 0;

    // Modulation generators: they run on across blocks and are never reset.
    struct ModulationState
    {
        float vibrato1Phase = 0.0f, vibrato2Phase = 0.0f; // cycles in [0, 1)
        float aliasPhase = 0.0f, harmonicsPhase = 0.0f;
        std::array<float, 6> detunePhases {};             // L1..L6
        uint64_t noiseSeed = (uint64_t) juce::Random().nextInt64() & ((uint64_t(1) << 48) - 1); // 48-bit, random per run
        std::array<std::array<float, 7>, 2> pink {};      // b0..b6 of the two pink filters
        int pendingSines = 0;                              // samples whose sines are still to be worked out
        int pendingEngines = 0;                            // of them, bit e: engine e's (0 S3, 1 Pluck)
        float v1Depth = 0.0f, v2Depth = 0.0f;              // the vibrato depths of that block
    };
    ModulationState modulation;
    InputMemo<6> stepInputs;           // the four rates, the wave movement and the rate behind...
    std::array<float, 10> steps {};    // ...the phase steps: V1, V2, X, H, then L1..L6
    bool modulationWide = true; // the Highway loops for the sines, the noise in passes (same bits)
    bool lazyModulation = true; // sines only in blocks where a voice sounds (false: in every block)
    // ==== end section ====
    // ==== section: members of voices ====
    Vesk::Part<Vesk::S3Voice, 12> s3Part;     // S3 voice allocator
    Vesk::Part<Vesk::PluckVoice, 6> pluckPart; // Pluck voice allocator
    // ==== end section ====
    // ==== section: members of arpeggiators ====
    std::array<Vesk::Arpeggiator, 2> arps;              // 0 serves the S3 engine, 1 the Pluck engine
    std::array<Vesk::Arpeggiator::Settings, 2> arpSettings; // written by updateStates
    std::array<int64_t, 2> lastStep { -1, -1 };         // last step taken, -1 fires the next one
    std::vector<Vesk::Arpeggiator::Event> arpEvents;    // one arpeggiator's events of one sub-block
    std::array<double, 2> freeBeat { 0.0, 0.0 };        // free clock: beat at the next sub-block
    std::array<bool, 2> freeRunning { false, false };   // free clock running
    // ==== end section ====
    // ==== section: members of effects ====
    Vesk::Phaser phaser;                 // S3 phaser, in place on s3Mix
    Vesk::Ensemble ensemble;             // S3 ensemble lattices A and B
    Vesk::Echo echo;                     // S3 stereo echo
    Vesk::Chorus chorus;                 // Pluck stereo chorus
    Vesk::Svf s3Lowpass { 0.0f, 1.0f, 0.0f, 0.0f, 0.0f };  // S3 tone filters
    Vesk::Svf s3Highpass { 0.0f, 1.0f, 0.0f, 0.0f, 0.0f };
    InputMemo<3> toneInputs;             // high-pass, low-pass and rate behind the tone filters' coefficients
    InputMemo<2> ensembleInputs;         // the two ensemble rate controls behind...
    std::array<float, 2> ensembleRates {}; // ...their rates, 2^x
    Vesk::StereoReverb s3Reverb;         // S3 reverb, after the echo
    Vesk::StereoReverb pluckReverb;      // Pluck reverb, after the chorus
    // A reverb fed nothing but silence since its reset holds only zeros: while its input
    // stays silent and its gain ramps have run out, its output is known without running it.
    struct ReverbWatch
    {
        bool empty = true;                // only silence since the reset
        bool seen = false;                // `last` holds the settings of the previous block
        Vesk::StereoReverb::Parameters last {};
        int settled = 0;                  // samples run since the settings last changed
    };
    ReverbWatch s3ReverbWatch, pluckReverbWatch;
    int reverbSettleSamples = 11025;     // a reverb runs this long after a settings change before a skip
    bool skipSilentEffects = true;       // false runs the ensemble and reverbs on known silence too
    bool chainsWide = true;              // Highway loops in the chains' own stages (same bits)
    Vesk::DcBlocker outBlocker;          // output channels left, right
    Vesk::DcBlocker engineBlocker;       // engine inputs S3, Pluck
    double effectsRate = 44100.0;        // rate given to prepareEffects; the chains fall back to it
                                         // while the host has not set one
    // ==== end section ====

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeskProcessor)
};
