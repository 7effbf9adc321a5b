// vesk-bench: how much of one core the processor needs, scenario by scenario.
//
// Each scenario sets up a fresh processor, prepares it and plays its notes from the first
// block on, then runs warm-up blocks (attacks, first arpeggio steps) followed by the measured
// blocks. Every block is timed with the thread's CPU clock, so time the scheduler gives to
// other processes does not count. Reported per scenario:
//   rt factor  audio seconds rendered per CPU second (one thread)
//   worst      the slowest block's CPU time as a share of the block's real-time budget
//   mean       the average block's share of it
//   voices     the most S3 + Pluck voices sounding at once, to show the scenario plays what
//              it says
// The scenarios with a second thread ("changes", "storm") play in real time, one block per
// block period as an audio device asks for them, while that thread makes the message
// thread's calls (program changes, state loads, renames, parameter changes, bank imports)
// against the running processor; their keys are struck again after each program change.
// "paced" plays the same in real time without the second thread: a block that follows a
// wait finds colder caches than one run back to back, so it is the baseline for those two.
// "cold" plays it back to back, but reads 64 MB of other data before every block (outside
// the timed span), so that every block finds its data (and page translations) in memory
// only, as a block does that the scheduler has moved to a core far from the last one (on
// this machine such moved blocks cost more still, the new core having idled). 2 MB, which
// leave the data in the shared cache, add only a tenth to a block. Its mean against full's
// is the price of the processor's working set coming back from memory.
// The run is repeated and the repetition with the lowest total is reported, which is the one
// least disturbed by the rest of the machine; its worst block is still the worst of that run.
// --detail 1 adds a line per scenario on that run's slowest blocks: the 99th and 99.9th
// percentile of the block times, and for each of the five slowest blocks its time, when it
// came, the page faults the thread took in it (minor/major, from getrusage) and whether keys
// were struck in it, and whether the thread ran it on another core than the block before (or
// moved during it); what makes the worst blocks shows there. It also gives the mean and worst
// of the blocks on a new core against those of the others, and, where keys were struck again
// after program changes, the mean and worst of those blocks against the mean of the others.
// --pin 1 holds the audio thread, from its first measured block, on the core it runs on then,
// so that the scheduler cannot move it (as a host that pins its audio thread); the second
// thread keeps every core. --rt PRIORITY runs the audio thread, from its first measured
// block, at that real-time priority (first in, first out, 1 to 99), as a host runs its audio
// thread (the second thread keeps the ordinary policy); it needs the right to (root, or a
// real-time limit). --spin 1 makes the scenarios
// played in real time wait for each block's time by spinning instead of sleeping, so that
// the core does not idle between blocks: the difference to the sleeping run is what an idle
// core (its clock, its caches, the other processes it ran meanwhile) costs the next block.
//
// usage: vesk-bench [--rate HZ] [--block N] [--seconds S] [--repeat N] [--only NAME]
//                   [--target NAME] [--detail 1] [--spin 1] [--pin 1] [--rt PRIORITY] [--raw 1]
// --raw 1 reports block times as the clock reads them, without taking the clock's own cost
// (measured at start, printed in the header) from each.
// --target limits the SIMD kernels' dynamic dispatch to one Highway target (avx3, avx2,
// sse4 or scalar, as the processor runs them); by default the best the processor runs.

#include "Options.h"
#include "Render.h"
#include "Score.h"
#include "Setup.h"

#include "files/BankFile.h"
#include "processor/PluginProcessor.h"

#include <hwy/targets.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{
// What a second thread does to the processor while the audio plays.
enum class Busy
{
    none,    // nothing: blocks run back to back
    paced,   // nothing, but the blocks come in real time (the others' baseline)
    changes, // a program change every 100 ms and a state load every 250 ms
    storm    // about 50 calls a millisecond of every kind the host and the editor make
};

struct Scenario
{
    const char* name;
    const char* what;
    std::vector<int> keys;                           // held from the first block to the end
    std::vector<std::pair<const char*, const char*>> sets;
    bool playing = false;                            // a host transport running from 0
    Busy busy = Busy::none;
    bool cold = false;                               // other data read before every block
};

// Keys far enough apart that every note gets its own voice.
std::vector<int> spread(int first, int count, int step)
{
    std::vector<int> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(first + i * step);
    return keys;
}

// Both engines poly, both arpeggiators off, each engine over the whole keyboard.
const std::vector<std::pair<const char*, const char*>> base {
    { "Osc1MonoPoly", "10" }, { "Osc2Mono", "10" },
    { "Arpeg1Direction", "0" }, { "Arpeg2Direction", "0" },
    { "Osc1LowerRange", "0" }, { "Osc1UpperRange", "10" },
    { "Osc2LowerRange", "0" }, { "Osc2UpperRange", "10" },
};

std::vector<std::pair<const char*, const char*>> with(std::vector<std::pair<const char*, const char*>> more)
{
    auto all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

std::vector<Scenario> scenarios()
{
    // A lower bound above the upper one closes an engine's key range.
    const std::pair<const char*, const char*> noS3[] { { "Osc1LowerRange", "10" }, { "Osc1UpperRange", "0" } };
    const std::pair<const char*, const char*> noPluck[] { { "Osc2LowerRange", "10" }, { "Osc2UpperRange", "0" } };
    const auto fullSets = with({ { "Osc1PhaseAmt", "10" }, { "Osc1EnsembleAmt", "10" }, { "Osc1EchoAmt", "5" },
                                 { "Osc1EchoRepeat", "6" }, { "Osc1RvbAmt", "5" }, { "Osc2ChorusOn", "10" },
                                 { "Osc2ChorusIntens", "6" }, { "Osc2Rvb-Mix", "1" }, { "Osc2PreFltOn", "0" } });

    return {
        { "idle", "program 0, no notes", {}, with({}) },
        { "s3x12", "twelve S3 voices, Pluck range closed", spread(40, 12, 3), with({ noPluck[0], noPluck[1] }) },
        { "pluckx6", "six Pluck voices, S3 range closed", spread(40, 6, 5), with({ noS3[0], noS3[1] }) },
        { "full", "12 S3 + 6 Pluck voices, every effect on", spread(36, 18, 3), fullSets },
        { "arp", "C major triad held, both arpeggiators Fwd+Back:2 over 4 octaves at 1/16, ungated, 120 BPM, transport playing",
          { 60, 64, 67 },
          with({ { "Arpeg1Direction", "5" }, { "Arpeg2Direction", "5" }, { "Arpeg1Octave", "36" }, { "Arpeg2Octave", "36" },
                 { "Arpeg1ClockDivide", "16" }, { "Arpeg2ClockDivide", "16" },
                 { "Arpeg1GateOnoff", "0" }, { "Arpeg2GateOnOff", "0" } }),
          true },
        { "paced", "as full, in real time, no second thread", spread(36, 18, 3), fullSets, false, Busy::paced },
        { "changes", "as full, with a program change every 100 ms and a state load every 250 ms from a second thread",
          spread(36, 18, 3), fullSets, false, Busy::changes },
        { "storm", "as full, with ~50 message-thread calls a millisecond (states, programs, names, parameters, banks)",
          spread(36, 18, 3), fullSets, false, Busy::storm },
        { "cold", "as full, back to back, 64 MB of other data read before every block", spread(36, 18, 3), fullSets, false,
          Busy::none, true },
    };
}

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// What one timed block costs with nothing inside it: the tail of the first clock reading
// and the head of the second. Under a hypervisor the thread's CPU clock is a system call
// (about a microsecond here, a fifth of an idle block), which is the stopwatch's cost, not
// the processor's. The median of many empty pairs is taken from every block's time.
double emptyBlockSeconds()
{
    std::vector<double> pairs(4001);
    for (auto& p : pairs)
    {
        const double t0 = threadSeconds();
        p = threadSeconds() - t0;
    }
    std::nth_element(pairs.begin(), pairs.begin() + (long) pairs.size() / 2, pairs.end());
    return pairs[pairs.size() / 2];
}

// One measured block, for the detail line.
struct BlockRecord
{
    double seconds = 0.0; // CPU time of processBlock
    int index = 0;        // block number from the start of the run (warm-up included)
    long minorFaults = 0, majorFaults = 0;
    bool struck = false;  // keys went down in this block
    bool moved = false;   // begun on another core than the last block ended on, or moved during it
    int calls = 0;        // the kinds of call the second thread made while the block ran
};

struct Result
{
    double total = 0.0, worst = 0.0;
    int blocks = 0;
    std::vector<BlockRecord> records; // every measured block
    int s3Voices = 0, pluckVoices = 0; // most sounding at once in the measured blocks
    long calls = 0;                    // made by the second thread
    bool ok = true;
};

template <typename PartT>
int activeVoices(const PartT& part)
{
    int n = 0;
    for (const auto& v : part.voices)
        n += v.active ? 1 : 0;
    return n;
}

// The kinds of call the second thread makes, as bits of the mask a block record keeps of
// those that ran while the block did.
enum Call
{
    stateLoad = 1,
    stateSave = 2,
    bankImport = 4,
    programChange = 8,
    rename = 16,
    parameter = 32
};
constexpr std::pair<int, const char*> callNames[] { { stateLoad, "state load" }, { stateSave, "state save" },
                                                    { bankImport, "bank import" }, { programChange, "program" },
                                                    { rename, "rename" }, { parameter, "parameters" } };

// The message thread of a busy scenario. Before the run the scenario's sound is stored, with
// small differences, into programs 0 to 3, so that every program the thread selects plays
// every voice with every effect on; a state and a bank file are taken of that list.
class MessageThread
{
public:
    MessageThread(VeskProcessor& p, Busy b) : processor(p), busy(b)
    {
        if (busy == Busy::none || busy == Busy::paced)
            return;
        for (int k = 0; k < variants; ++k)
        {
            juce::String error;
            VeskRender::setParameter(processor, "Osc1WaveType", juce::String(k), error);
            VeskRender::setParameter(processor, "Osc2WaveType", juce::String(k), error);
            VeskRender::setParameter(processor, "Osc1EchoDelay", juce::String(0.3 + 0.2 * k), error);
            processor.captureCurrent(processor.patches.getReference(k));
        }
        processor.bankModified = true;
        processor.setCurrentProgram(0);
        processor.getStateInformation(stateData);
        const auto bank = Vesk::writeBank(processor.patches, 0);
        bankFile.getFile().replaceWithData(bank.getData(), bank.getSize());
    }

    ~MessageThread() { stop(); }

    void start()
    {
        if (busy == Busy::changes || busy == Busy::storm)
            thread = std::thread([this] {
                pthread_setname_np(pthread_self(), "messages");
                run();
            });
    }

    void stop()
    {
        running.store(false);
        if (thread.joinable())
            thread.join();
    }

    long calls() const { return callCount.load(); }

    // The kind of call running now (0 for none).
    int runningCall() const { return inCall.load(std::memory_order_relaxed); }

    // The kinds of call made since the last asking, and the one running now.
    int takeCalls()
    {
        return seen.exchange(0, std::memory_order_relaxed) | inCall.load(std::memory_order_relaxed);
    }

private:
    static constexpr int variants = 4;

    void run()
    {
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        std::mt19937 random(1);
        long program = 0, state = 0, ms = 0;
        while (running.load())
        {
            const double elapsed = std::chrono::duration<double>(clock::now() - t0).count();
            if (busy == Busy::changes)
            {
                if (elapsed >= 0.1 * (double) program)
                {
                    begin(programChange);
                    processor.setCurrentProgram((int) (program++ % variants));
                    end();
                }
                if (elapsed >= 0.25 * (double) state)
                {
                    ++state;
                    begin(stateLoad);
                    processor.setStateInformation(stateData.getData(), (int) stateData.getSize());
                    end();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }

            // Fifty calls, then wait for the next millisecond. A state load or save takes the
            // thread many milliseconds, so those come once in 50 ms, a bank import once in 10.
            for (int i = 0; i < 50; ++i)
            {
                const int call = i == 0 ? (int) (ms % 50 == 0 ? 0 : ms % 50 == 25 ? 1 : ms % 10 == 5 ? 2 : 3) : 3 + i;
                switch (call)
                {
                    case 0: begin(stateLoad); processor.setStateInformation(stateData.getData(), (int) stateData.getSize()); break;
                    case 1: { begin(stateSave); juce::MemoryBlock out; processor.getStateInformation(out); } break;
                    case 2: begin(bankImport); Vesk::importBankFile(processor, bankFile.getFile()); break;
                    case 4: case 5: begin(programChange); processor.setCurrentProgram((int) (random() % variants)); break;
                    case 6: begin(rename); processor.changeProgramName(processor.getCurrentProgram(), "Storm " + juce::String(ms)); break;
                    default:
                    {
                        // Any parameter but the key ranges, mono switches and arpeggiator
                        // directions, so that the voices keep playing.
                        const int row = (int) (random() % Vesk::numParams);
                        const juce::String name = Vesk::paramDefs[row].name;
                        if (name.contains("Range") || name.contains("Mono") || name.contains("Direction"))
                            break;
                        if (auto* p = processor.state.getParameter(Vesk::paramId(row)))
                        {
                            begin(parameter);
                            p->setValueNotifyingHost((float) (random() % 1001) / 1000.0f);
                        }
                    }
                }
                end();
            }
            ++ms;
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ms));
        }
    }

    // Marks a call of the kind as running (and made) until end().
    void begin(int kind)
    {
        inCall.store(kind, std::memory_order_relaxed);
        seen.fetch_or(kind, std::memory_order_relaxed);
    }
    void end()
    {
        if (inCall.exchange(0, std::memory_order_relaxed) != 0)
            ++callCount;
    }

    VeskProcessor& processor;
    Busy busy;
    juce::MemoryBlock stateData;
    juce::TemporaryFile bankFile { ".fxb" };
    std::thread thread;
    std::atomic<bool> running { true };
    std::atomic<long> callCount { 0 };
    std::atomic<int> inCall { 0 }, seen { 0 };
};

Result runOnce(const Scenario& s, double rate, int block, double seconds, bool spin, bool pin, int rtPriority, double clockCost)
{
    Result result;
    VeskProcessor processor;
    processor.setCurrentProgram(0);
    for (const auto& [name, value] : s.sets)
    {
        juce::String error;
        if (! VeskRender::setParameter(processor, name, value, error))
        {
            std::fprintf(stderr, "vesk-bench: %s: %s\n", s.name, error.toRawUTF8());
            result.ok = false;
            return result;
        }
    }
    MessageThread messages(processor, s.busy);
    const bool paced = s.busy != Busy::none;

    VeskRender::TempoMap tempo(120.0);
    VeskRender::HostPlayHead head(tempo, true, rate);
    processor.setPlayHead(s.playing ? &head : nullptr);
    processor.setPlayConfigDetails(0, 2, rate, block);
    processor.prepareToPlay(rate, block);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    // Twice the last-level cache of this machine (32 MB), so that no line of the last block
    // is left in any cache; one read per 64-byte line.
    std::vector<float> other(s.cold ? (size_t) (64 << 20) / sizeof(float) : 0, 1.0f);
    float otherSum = 0.0f;
    midi.ensureSize(1024);

    const int warmUp = (int) (0.5 * rate / block);
    const int measured = juce::jmax(1, (int) (seconds * rate / block));
    result.records.reserve((size_t) measured);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(block / rate));
    auto due = std::chrono::steady_clock::now();
    cpu_set_t everyCore;
    CPU_ZERO(&everyCore);
    const bool pinned = pin && pthread_getaffinity_np(pthread_self(), sizeof everyCore, &everyCore) == 0;
    int lastCore = -1;
    for (int b = 0; b < warmUp + measured; ++b)
    {
        if (paced)
        {
            // One block per block period, as an audio device asks; a late block does not
            // make the next ones hurry.
            if (spin)
                while (std::chrono::steady_clock::now() < due)
                {
                }
            else
                std::this_thread::sleep_until(due);
            due = std::max(due + period, std::chrono::steady_clock::now());
        }
        if (b == warmUp && paced)
            messages.start();
        if (b == warmUp && pinned)
        {
            // After the second thread has started, which would inherit the mask.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        }
        if (b == warmUp && rtPriority > 0)
        {
            // As a host's audio thread runs: first in line on its core, which the scheduler
            // then seldom moves it from. After the second thread has started, which keeps
            // the ordinary policy.
            sched_param fifo {};
            fifo.sched_priority = rtPriority;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) != 0)
            {
                std::fprintf(stderr, "vesk-bench: --rt: the thread may not take real-time priority here\n");
                result.ok = false;
                return result;
            }
        }

        midi.clear();
        // The keys go down at the start and again whenever a program change is about to
        // silence them (a host sends them after the change).
        const bool struck = b == 0 || (paced && processor.programChanged.load());
        if (struck)
            for (int key : s.keys)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
        head.moveTo((juce::int64) b * block);

        for (size_t i = 0; i < other.size(); i += 16)
            otherSum += other[i];

        // The bookkeeping (core, faults) around the clock readings, outside the timed span.
        const int coreBefore = sched_getcpu();
        rusage before {}, after {};
        getrusage(RUSAGE_THREAD, &before);
        (void) messages.takeCalls();
        const int runningAtStart = messages.runningCall();
        const double t0 = threadSeconds();
        processor.processBlock(buffer, midi);
        const double dt = std::max(0.0, threadSeconds() - t0 - clockCost);
        const int calls = runningAtStart | messages.takeCalls();
        getrusage(RUSAGE_THREAD, &after);
        const int coreAfter = sched_getcpu();
        const bool moved = coreBefore != lastCore || coreAfter != coreBefore;
        lastCore = coreAfter;

        if (b >= warmUp)
        {
            result.total += dt;
            result.worst = std::max(result.worst, dt);
            ++result.blocks;
            result.records.push_back({ dt, b, after.ru_minflt - before.ru_minflt, after.ru_majflt - before.ru_majflt, struck, moved, calls });
            result.s3Voices = std::max(result.s3Voices, activeVoices(processor.s3Part));
            result.pluckVoices = std::max(result.pluckVoices, activeVoices(processor.pluckPart));
        }
    }
    messages.stop();
    result.calls = messages.calls();
    if (otherSum < 0.0f) // never: keeps the reads of the other data
        std::printf("%g\n", (double) otherSum);
    if (pinned)
        pthread_setaffinity_np(pthread_self(), sizeof everyCore, &everyCore);
    if (rtPriority > 0)
    {
        const sched_param ordinary {};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
    }

    processor.setPlayHead(nullptr);
    return result;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    double rate = 48000.0, seconds = 10.0;
    int block = 64, repeat = 3;
    bool detail = false, spin = false, pin = false, raw = false;
    int rtPriority = 0;
    juce::String only;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String name(argv[i]), value(argv[i + 1]);
        if (name == "--rate")
            rate = value.getDoubleValue();
        else if (name == "--block")
            block = value.getIntValue();
        else if (name == "--seconds")
            seconds = value.getDoubleValue();
        else if (name == "--repeat")
            repeat = value.getIntValue();
        else if (name == "--only")
            only = value;
        else if (name == "--detail")
            detail = value.getIntValue() != 0;
        else if (name == "--spin")
            spin = value.getIntValue() != 0;
        else if (name == "--pin")
            pin = value.getIntValue() != 0;
        else if (name == "--rt")
            rtPriority = juce::jlimit(0, 99, value.getIntValue());
        else if (name == "--raw")
            raw = value.getIntValue() != 0;
        else if (name == "--target")
        {
            int64_t chosen = 0;
            for (int64_t t : hwy::SupportedAndGeneratedTargets())
                if (value.equalsIgnoreCase(hwy::TargetName(t)))
                    chosen = t;
            if (chosen == 0)
            {
                std::fprintf(stderr, "vesk-bench: target %s is not built or not run by this processor\n", argv[i + 1]);
                return 2;
            }
            hwy::SetSupportedTargetsForTest(chosen);
        }
        else
        {
            std::fprintf(stderr, "vesk-bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (rate < 8000.0 || block < 1 || seconds <= 0.0 || repeat < 1)
    {
        std::fprintf(stderr, "vesk-bench: bad --rate, --block, --seconds or --repeat\n");
        return 2;
    }

    const double budget = block / rate;
    const double clockCost = raw ? 0.0 : emptyBlockSeconds();
    std::printf("%.0f Hz, %d-sample blocks (budget %.3f ms), %.1f s measured after 0.5 s, best of %d, SIMD target %s\n",
                rate, block, 1000.0 * budget, seconds, repeat, hwy::TargetName(hwy::SupportedAndGeneratedTargets().front()));
    if (pin)
        std::printf("the audio thread held on one core from its first measured block\n");
    if (rtPriority > 0)
        std::printf("the audio thread at real-time priority %d (first in, first out) from its first measured block\n", rtPriority);
    if (raw)
        std::printf("block times as read, the clock's own cost included\n");
    else
        std::printf("the clock's own cost, %.3f us a block (median of empty readings), taken from each block's time\n",
                    1e6 * clockCost);
    std::printf("%-8s %10s %8s %8s %7s  %s\n", "scenario", "rt factor", "worst", "mean", "voices", "what");

    for (const auto& s : scenarios())
    {
        if (only.isNotEmpty() && only != s.name)
            continue;

        Result best;
        for (int r = 0; r < repeat; ++r)
        {
            const auto result = runOnce(s, rate, block, seconds, spin, pin, rtPriority, clockCost);
            if (! result.ok)
                return 2;
            if (r == 0 || result.total < best.total)
                best = result;
        }

        const double audio = best.blocks * budget;
        std::printf("%-8s %9.1fx %7.1f%% %7.2f%% %3d+%-3d  %s\n", s.name, audio / best.total,
                    100.0 * best.worst / budget, 100.0 * best.total / best.blocks / budget, best.s3Voices,
                    best.pluckVoices, s.what);
        if (detail && ! best.records.empty())
        {
            auto records = best.records;
            std::sort(records.begin(), records.end(), [](const BlockRecord& a, const BlockRecord& b) { return a.seconds > b.seconds; });
            const auto share = [&](double t) { return 100.0 * t / budget; };
            std::printf("%-8s 99%% %.2f%%, 99.9%% %.2f%%; slowest:", "", share(records[records.size() / 100].seconds),
                        share(records[records.size() / 1000].seconds));
            for (size_t k = 0; k < std::min<size_t>(5, records.size()); ++k)
            {
                std::printf(" %.1f%% at %.3f s (%ld/%ld faults%s%s", share(records[k].seconds), records[k].index * budget,
                            records[k].minorFaults, records[k].majorFaults, records[k].struck ? ", keys" : "",
                            records[k].moved ? ", new core" : "");
                for (const auto& [bit, name] : callNames)
                    if ((records[k].calls & bit) != 0)
                        std::printf(", %s", name);
                std::printf(")");
            }
            std::printf("\n");
            // Blocks the scheduler ran on another core than the one before find that core's
            // caches without the processor's data: the same work, read from further away.
            double movedTotal = 0.0, movedWorst = 0.0, stayedTotal = 0.0, stayedWorst = 0.0;
            int movedBlocks = 0;
            for (const auto& r : best.records)
            {
                if (r.moved)
                {
                    movedTotal += r.seconds;
                    movedWorst = std::max(movedWorst, r.seconds);
                    ++movedBlocks;
                }
                else
                {
                    stayedTotal += r.seconds;
                    stayedWorst = std::max(stayedWorst, r.seconds);
                }
            }
            const int stayedBlocks = (int) best.records.size() - movedBlocks;
            std::printf("%-8s %d blocks on a new core: mean %.2f%%, worst %.1f%%; the other %d: mean %.2f%%, worst %.1f%%\n", "",
                        movedBlocks, movedBlocks > 0 ? share(movedTotal / movedBlocks) : 0.0, share(movedWorst), stayedBlocks,
                        stayedBlocks > 0 ? share(stayedTotal / stayedBlocks) : 0.0, share(stayedWorst));
            // The blocks in which the keys were struck again (after a program change) against
            // the others: what note starts and the change cost on top of the playing.
            double keysTotal = 0.0, keysWorst = 0.0, restTotal = 0.0;
            int keysBlocks = 0;
            for (const auto& r : best.records)
            {
                if (r.struck)
                {
                    keysTotal += r.seconds;
                    keysWorst = std::max(keysWorst, r.seconds);
                    ++keysBlocks;
                }
                else
                {
                    restTotal += r.seconds;
                }
            }
            const int restBlocks = (int) best.records.size() - keysBlocks;
            if (keysBlocks > 0)
                std::printf("%-8s %d blocks with keys struck: mean %.2f%%, worst %.1f%%; the other %d: mean %.2f%%\n", "",
                            keysBlocks, share(keysTotal / keysBlocks), share(keysWorst), restBlocks,
                            restBlocks > 0 ? share(restTotal / restBlocks) : 0.0);
        }
        if (best.calls > 0)
            std::printf("%-8s %ld calls from the second thread, %.0f a second\n", "", best.calls, (double) best.calls / audio);
    }
    return 0;
}
