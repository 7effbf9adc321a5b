#include "S3Voice.h"

#include "S3EnvelopeLanes.h"
#include "S3NoiseLanes.h"
#include "S3Oscillators.h"
#include "WaveBank.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk
{
namespace
{
constexpr uint64_t mask48 = (uint64_t(1) << 48) - 1;
static_assert(S3Voice::numOscillators == S3Oscillators::numOscillators);

// Detune coefficient of each oscillator and the LFO (index into detuneLfo, L1 = 0) that
// moves it; oscillator 0 stays on the note, oscillator 7 has a static offset only.
constexpr float detuneCoef[S3Voice::numOscillators] = { 0.0f, 0.02f, 0.03f, 0.04f, -0.04f, -0.03f, -0.02f, -0.01f };
constexpr int detuneLfoIndex[S3Voice::numOscillators] = { -1, 1, 2, 3, 0, 4, 5, -1 };

constexpr float noiseDamping = 1.0f / 32.9f;    // Q 32.9
constexpr float formantDamping = 1.0f / 35.469f; // Q 35.5
constexpr float formantHz[3] = { 75.13222f, 1586.2007f, 3172.4014f };

// max(x, 0)^3 / 200 + 0.002 seconds: the common time-control curve.
float timeCurve(float x) noexcept
{
    const float p = std::max(x, 0.0f);
    return p * p * p / 200.0f + 0.002f;
}

uint32_t bitsOf(float x) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Input of the noise band when the block has no noise buffer.
constexpr float silence[S3NoiseLanes::maxCount] = {};
static_assert(S3NoiseLanes::maxCount >= S3Oscillators::maxRun);

float read(const float* buffer, int i) noexcept
{
    return buffer != nullptr ? buffer[i] : 0.0f;
}

// The rest of a run after the oscillator bank but for the noise band: formants, gain slew
// and envelope, a sample at a time on local copies of the voice's state. Writes each
// sample's signal y, envelope level e and gain g, which the output takes as
// (y + noise) * e * g. Returns the samples rendered: count, or fewer when the envelope ends.
template <bool formants>
int shapeRun(S3Voice& v, const float* sums, float* y, float* e, float* g, int count) noexcept
{
    Envelope env = v.env;
    Svf f0, f1, f2;
    if constexpr (formants)
    {
        f0 = v.formant[0];
        f1 = v.formant[1];
        f2 = v.formant[2];
    }
    float gain = v.gain;
    float gainStep = v.gainStep;
    const float gainTarget = v.gainTarget;

    // A held note at its sustain level with a settled gain: every step of the envelope
    // gives the sustain level, so the run is one loop without a chain the compiler can
    // vectorise.
    if constexpr (! formants)
    {
        if (env.stage == Envelope::sustain && gainStep == 0.0f)
        {
            const float level = env.sustainLevel;
            for (int j = 0; j < count; ++j)
            {
                y[j] = 0.16f * sums[j];
                e[j] = level;
                g[j] = gain;
            }
            v.env.level = level;
            return count;
        }
    }

    int j = 0;
    while (j < count)
    {
        float x = 0.16f * sums[j];

        if constexpr (formants)
            x = 22.0f * (f0.processBandPass(x) + f1.processBandPass(x) + f2.processBandPass(x));

        if (gainStep != 0.0f)
        {
            gain += gainStep;
            if ((gainStep > 0.0f && gain >= gainTarget) || (gainStep < 0.0f && gain < gainTarget))
            {
                gain = gainTarget;
                gainStep = 0.0f;
            }
        }

        y[j] = x;
        e[j] = env.step();
        g[j] = gain;
        ++j;

        if (env.stage == Envelope::idle)
            break;
    }

    v.env = env;
    if constexpr (formants)
    {
        v.formant[0] = f0;
        v.formant[1] = f1;
        v.formant[2] = f2;
    }
    v.gain = gain;
    v.gainStep = gainStep;
    return j;
}

int shapeRun(S3Voice& v, bool formants, const float* sums, float* y, float* e, float* g, int count) noexcept
{
    return formants ? shapeRun<true>(v, sums, y, e, g, count) : shapeRun<false>(v, sums, y, e, g, count);
}

// The output of count shaped samples with the noise band's output (nullptr: none).
void addShaped(float* out, const float* y, const float* e, const float* g, const float* noise, float noiseLevel,
               int count) noexcept
{
    if (noise != nullptr)
        for (int j = 0; j < count; ++j)
            out[j] += (y[j] + noiseLevel * noise[j]) * e[j] * g[j];
    else
        for (int j = 0; j < count; ++j)
            out[j] += (y[j] + 0.0f) * e[j] * g[j];
}
} // namespace

S3Voice::S3Voice()
{
    juce::Random random;
    seed = (uint64_t) random.nextInt64() & mask48;
}

void S3Voice::start(int newNote, float velocity, const S3State& state, float glideFrom, bool legato) noexcept
{
    note = newNote;
    targetPitch = pitchOf(newNote);
    pitch = (glideFrom > -50.0f && state.portamento > 0.0f) ? glideFrom : targetPitch;
    active = true;
    gate = true;
    controlCounter = 0;

    if (legato)
        return;

    const float v = 0.1f * state.velocitySensitivity;
    gainTarget = v * velocity + (1.0f - v);

    const float sr = (float) state.sampleRate;

    const float ta = timeCurve(state.attack);
    env.attackStep = ta * sr > 1.0f ? 1.0f / (ta * sr) : 1.0f;

    const float td = timeCurve(state.decay) * 0.5f + 0.06f;
    env.decayCoef = std::exp(-1.0f / (std::max(0.0005f, td) * sr));

    float tr = 0.35f * timeCurve(state.release);
    if (! (tr > 0.003f))
        tr = 0.003f;
    env.releaseCoef = std::exp(-1.0f / (std::max(0.0005f, tr) * sr));

    env.sustainLevel = juce::jlimit(0.0f, 1.0f, 0.1f * state.sustain);

    if (env.level > 0.0f)
    {
        // Still sounding: keep phases and filters, glide the gain to the new velocity in 3 ms.
        gainStep = (gainTarget - gain) / (0.003f * sr);
    }
    else
    {
        gain = gainTarget;
        gainStep = 0.0f;
        env.level = 0.0f;
        for (auto& p : phase)
            p = unitFromBits(nextRandom48(seed));
        for (auto& f : noiseFilter)
            f.clearState();
        for (auto& f : formant)
            f.clearState();
    }

    env.stage = Envelope::attack;
    vibratoDelayLeft = (int32_t) (state.vibratoDelay * 0.1f * sr);
    vibratoFade = 0.0f;
}

float S3Voice::controlPitch(int i, const S3State& state, float sr) noexcept
{
    if (state.portamento > 0.0f)
    {
        const uint32_t glideBits = bitsOf(state.portamento);
        if (! (memo.glideValid && memo.glideBits == glideBits && memo.glideRateBits == bitsOf(sr)))
        {
            const float t = std::max(0.001f, 0.01f * state.portamento * state.portamento);
            memo.glideCoef = std::exp(-16.0f / (t * sr));
            memo.glideBits = glideBits;
            memo.glideRateBits = bitsOf(sr);
            memo.glideValid = true;
        }
        pitch = targetPitch + memo.glideCoef * (pitch - targetPitch);
    }
    else
    {
        pitch = targetPitch;
    }

    if (vibratoDelayLeft > 0)
        vibratoDelayLeft -= 16;
    else if (! (vibratoFade == 1.0f && sr > 0.0f)) // faded in: the sum below gives 1 again
        vibratoFade = std::min(1.0f, vibratoFade + 16.0f / (0.15f * sr));

    return pitch + state.octave + state.pitchBend + vibratoFade * read(state.vibrato, i);
}

void S3Voice::controlUpdates(S3Voice* const* voices, const int* at, int count, const S3State& state,
                             float sr) noexcept
{
    // Each voice's update is one chain (exp2, the band choice's divisions, tan and the
    // filter's division each wait on the one before), so every step runs for all the
    // voices before the next: side by side the chains overlap.
    constexpr int most = S3NoiseLanes::maxLanes;
    jassert(count <= most);
    float d[most], fn[most];
    bool newPitch[most], newNoise[most];
    const uint32_t srBits = bitsOf(sr), toneBits = bitsOf(state.noiseTone);

    for (int v = 0; v < count; ++v)
    {
        S3Voice& voice = *voices[v];
        d[v] = voice.controlPitch(at[v], state, sr);
        const uint32_t dBits = bitsOf(d[v]);
        const ControlMemo& memo = voice.memo;
        newPitch[v] = ! (memo.pitchValid && memo.pitchBits == dBits && memo.rateBits == srBits);
        newNoise[v] = ! (memo.noiseValid && memo.noisePitchBits == dBits && memo.noiseToneBits == toneBits
                         && memo.noiseRateBits == srBits);
    }

    // The noise band's centre is noiseTone octaves above the note: the note's frequency
    // times 2^noiseTone, one exponential for all the voices, within two units in the last
    // place of that product worked out exactly.
    bool anyNoise = false;
    for (int v = 0; v < count; ++v)
    {
        ControlMemo& memo = voices[v]->memo;
        if (newPitch[v])
            memo.frequency = 440.0f * std::exp2(d[v] - 5.0f);
        anyNoise = anyNoise || newNoise[v];
    }
    if (anyNoise)
    {
        const float toneFactor = std::exp2(state.noiseTone);
        for (int v = 0; v < count; ++v)
            fn[v] = voices[v]->memo.frequency * toneFactor;
    }

    // Level j of the table starts j strides on from level 0 (both layouts).
    const auto& bank = WaveBank::get();
    const int t = juce::jlimit(0, WaveBank::numTables - 1, (int) state.waveType);
    const float* const levels = bank.level(t, 0);
    const float* const pairs = bank.levelPair(t, 0);
    // Each oscillator's detune factor depends on the sample only (the drifts), so voices
    // updating on the same sample share it.
    float factor[numOscillators] = {};
    int factorAt = -1;
    for (int v = 0; v < count; ++v)
    {
        S3Voice& voice = *voices[v];
        ControlMemo& memo = voice.memo;
        if (newPitch[v])
        {
            memo.band = WaveBank::selectLevel(memo.frequency, sr);
            memo.pitchBits = bitsOf(d[v]);
            memo.rateBits = srBits;
            memo.pitchValid = true;
        }
        const float f = memo.frequency;

        // The drifts first, then the factors, then the eight increments in one loop the
        // compiler makes one vector of divisions (oscillator 0's is f / sr itself).
        const int i = at[v];
        if (i != factorAt)
        {
            float drift[numOscillators];
            for (int k = 0; k < numOscillators; ++k)
            {
                const int lfo = detuneLfoIndex[k];
                drift[k] = lfo >= 0 ? state.detuneAmount * read(state.detuneLfo[(size_t) lfo], i) * 0.1f : 0.0f;
            }
            for (int k = 0; k < numOscillators; ++k)
                factor[k] = (drift[k] + state.detuneWidth) * detuneCoef[k] * 0.1f + 1.0f;
            factorAt = i;
        }
        float next[numOscillators];
        for (int k = 0; k < numOscillators; ++k)
            next[k] = factor[k] * f / sr;
        next[0] = f / sr;
        for (int k = 0; k < numOscillators; ++k)
            voice.increment[(size_t) k] = next[k];

        const auto& band = memo.band;
        voice.table = levels + band.level * WaveBank::levelStride;
        voice.nextTable = levels + band.next * WaveBank::levelStride;
        voice.levelPair = pairs + band.level * WaveBank::pairStride;
        voice.blend = band.blend;
    }

    // The noise band's gain (the inline tan, the correctly rounded float but on a tenth of
    // a percent of the arguments, where it is one unit in the last place from the library's)
    // and setGain's coefficients of it, kept with it: their divisions wait on one another,
    // and on a held note none changes. The voices side by side when any needs them.
    S3NoiseLanes::Coefficients fresh;
    if (anyNoise)
        S3NoiseLanes::coefficientsWide(fn, count, sr, noiseDamping, fresh);
    for (int v = 0; v < count; ++v)
    {
        S3Voice& voice = *voices[v];
        ControlMemo& memo = voice.memo;
        if (newNoise[v])
        {
            memo.noiseGain = fresh.g[v];
            memo.noiseA1 = fresh.a1[v];
            memo.noiseA2 = fresh.a2[v];
            memo.noiseA3 = fresh.a3[v];
            memo.noisePitchBits = bitsOf(d[v]);
            memo.noiseToneBits = toneBits;
            memo.noiseRateBits = srBits;
            memo.noiseValid = true;
        }
        // Both stages take the same coefficients: those of setGain(noiseGain, noiseDamping).
        Svf& first = voice.noiseFilter[0];
        Svf& second = voice.noiseFilter[1];
        first.g = memo.noiseGain;
        first.k = noiseDamping;
        first.a1 = memo.noiseA1;
        first.a2 = memo.noiseA2;
        first.a3 = memo.noiseA3;
        second.g = first.g;
        second.k = first.k;
        second.a1 = first.a1;
        second.a2 = first.a2;
        second.a3 = first.a3;
    }

    if (state.waveType == 2)
        for (int v = 0; v < count; ++v)
        {
            S3Voice& voice = *voices[v];
            ControlMemo& memo = voice.memo;
            // setCutoff's prewarped gains, worked out once per sample rate.
            if (! (memo.formantValid && memo.formantRate == state.sampleRate))
            {
                for (int k = 0; k < 3; ++k)
                {
                    const float fc = std::min(0.45f * sr, formantHz[k]);
                    memo.formantGain[(size_t) k] =
                        std::tan((float) (3.14159265358979323846 * (double) fc / state.sampleRate));
                }
                memo.formantRate = state.sampleRate;
                memo.formantValid = true;
            }
            for (int k = 0; k < 3; ++k)
                voice.formant[(size_t) k].setGain(memo.formantGain[(size_t) k], formantDamping);
        }
}

void S3Voice::render(float* out, int first, int count, const S3State& state) noexcept
{
    if (count < 1 || ! active)
        return;

    const float sr = (float) state.sampleRate;
    const bool formants = state.waveType == 2;
    const float noiseLevel = state.noiseAmount / 3.0f * 9.0f;
    const float* noise = state.noise;
    const int end = first + count;

    // Runs between control updates: table, blend and increments hold still inside a run,
    // so the oscillator bank renders the run's sums in one go, then the rest follows a
    // sample at a time.
    const auto oscillators = S3Oscillators::kernel();
    for (int i = first; i < end;)
    {
        if (controlCounter == 0)
        {
            S3Voice* const self = this;
            controlUpdates(&self, &i, 1, state, sr);
        }
        const int runLength = std::min(end - i, 16 - controlCounter);
        controlCounter = (controlCounter + runLength) & 15;

        const auto runStart = phase;
        const auto noiseStart = noiseFilter;
        const bool noisy = noiseLevel > 0.0f;
        const float* const noiseIn = noise != nullptr ? noise + i : silence;

        float sums[S3Oscillators::maxRun];
        float noiseBand[S3Oscillators::maxRun];
        S3Oscillators::Run run = oscillatorRun(runLength, sums);
        if (noisy)
        {
            run.noiseStages = noiseFilter.data();
            run.noiseIn = noiseIn;
            run.noiseOut = noiseBand;
        }
        oscillators(run);

        float y[S3Oscillators::maxRun], e[S3Oscillators::maxRun], g[S3Oscillators::maxRun];
        const int done = shapeRun(*this, formants, sums, y, e, g, runLength);
        addShaped(out + i, y, e, g, noisy ? noiseBand : nullptr, noiseLevel, done);
        i += done;

        if (env.stage == Envelope::idle)
        {
            // The phases and the noise band stop where the last sample left them.
            phase = runStart;
            S3Oscillators::advance(phase.data(), increment.data(), done);
            if (noisy)
            {
                noiseFilter = noiseStart;
                S3Oscillators::advanceNoise(noiseFilter.data(), noiseIn, done);
            }
            active = false;
            return;
        }
    }
}

S3Oscillators::Run S3Voice::oscillatorRun(int count, float* sums) noexcept
{
    S3Oscillators::Run run;
    run.phase = phase.data();
    run.increment = increment.data();
    run.table = table;
    run.nextTable = nextTable;
    run.pairs = levelPair;
    run.blend = blend;
    run.count = count;
    run.sums = sums;
    return run;
}

void S3Voice::saveControl(Control& c, bool formants) const noexcept
{
    c.increment = increment;
    c.table = table;
    c.nextTable = nextTable;
    c.levelPair = levelPair;
    c.blend = blend;
    if (formants)
        for (size_t k = 0; k < 3; ++k)
        {
            c.formant[3 * k] = formant[k].a1;
            c.formant[3 * k + 1] = formant[k].a2;
            c.formant[3 * k + 2] = formant[k].a3;
        }
}

void S3Voice::renderRuns(int count, int done, bool ended, const Control* controls, bool formants,
                         float* row) noexcept
{
    const auto oscillators = S3Oscillators::kernel();
    const Control* control = controls;
    for (int i = 0; i < done;)
    {
        if (controlCounter == 0)
            ++control;
        const int runLength = std::min(count - i, 16 - controlCounter);
        controlCounter = (controlCounter + runLength) & 15;
        const auto runStart = phase;

        // Without formants the sums go straight into the row (the mix scales them).
        float sums[S3Oscillators::maxRun];
        S3Oscillators::Run run;
        run.phase = phase.data();
        run.increment = control->increment.data();
        run.table = control->table;
        run.nextTable = control->nextTable;
        run.pairs = control->levelPair;
        run.blend = control->blend;
        run.count = runLength;
        run.sums = formants ? sums : row + i;
        oscillators(run);

        const int take = std::min(runLength, done - i);
        if (formants)
            filterFormants(*control, sums, take, row + i);
        i += take;

        if (ended && i == done)
        {
            // The phases stop where the last sample left them.
            phase = runStart;
            S3Oscillators::advance(phase.data(), control->increment.data(), take);
            active = false;
        }
    }
}

void S3Voice::filterFormants(const Control& control, const float* sums, int take, float* row) noexcept
{
    Svf f[3] = { formant[0], formant[1], formant[2] };
    for (size_t k = 0; k < 3; ++k)
    {
        f[k].a1 = control.formant[3 * k];
        f[k].a2 = control.formant[3 * k + 1];
        f[k].a3 = control.formant[3 * k + 2];
    }
    for (int j = 0; j < take; ++j)
    {
        const float x = 0.16f * sums[j];
        row[j] = 22.0f * (f[0].processBandPass(x) + f[1].processBandPass(x) + f[2].processBandPass(x));
    }
    formant[0] = f[0];
    formant[1] = f[1];
    formant[2] = f[2];
}

void S3Voice::renderRunsPair(S3Voice* const* pair, int count, const Control* const* controls, bool formants,
                             float* const* rows) noexcept
{
    // Each voice's runs start where renderRuns() starts them; a stretch ends where either
    // voice's run ends (where the runs line up, as for notes begun together, the stretches
    // are the runs). A run cut in two steps its phases and sums its samples as it would
    // whole: the kernels do each sample on its own.
    const Control* control[2] = { controls[0], controls[1] };
    int left[2] = { 0, 0 }; // samples left in each voice's current run
    // Each voice's run is set up once and changed where its controls change.
    S3Oscillators::Run run[2];
    const Control* current[2] = { nullptr, nullptr };
    float sums[2][S3Oscillators::maxRun];
    for (int v = 0; v < 2; ++v)
        run[v].phase = pair[v]->phase.data();
    for (int i = 0; i < count;)
    {
        for (int v = 0; v < 2; ++v)
            if (left[v] == 0)
            {
                S3Voice& voice = *pair[v];
                if (voice.controlCounter == 0)
                    ++control[v];
                left[v] = std::min(count - i, 16 - voice.controlCounter);
                voice.controlCounter = (voice.controlCounter + left[v]) & 15;
            }
        const int stretch = std::min(left[0], left[1]);

        for (int v = 0; v < 2; ++v)
        {
            const Control& c = *control[v];
            if (current[v] != &c)
            {
                run[v].increment = c.increment.data();
                run[v].table = c.table;
                run[v].nextTable = c.nextTable;
                run[v].pairs = c.levelPair;
                run[v].blend = c.blend;
                current[v] = &c;
            }
            run[v].count = stretch;
            run[v].sums = formants ? sums[v] : rows[v] + i;
        }
        S3Oscillators::widePair(run[0], run[1]);
        for (int v = 0; v < 2; ++v)
        {
            if (formants)
                pair[v]->filterFormants(*control[v], sums[v], stretch, rows[v] + i);
            left[v] -= stretch;
        }
        i += stretch;
    }
}

void S3Voice::renderAll(S3Voice* voices, int count, float* out, int first, int length, const S3State& state) noexcept
{
    constexpr int chunk = S3NoiseLanes::maxCount;
    constexpr int maxLanes = S3NoiseLanes::maxLanes;
    static_assert(chunk == S3EnvelopeLanes::maxCount && maxLanes == S3EnvelopeLanes::maxLanes);
    static_assert(chunk <= 32, "a voice has at most two control updates a chunk");
    const float sr = (float) state.sampleRate;
    const bool formants = state.waveType == 2;
    const float noiseLevel = state.noiseAmount / 3.0f * 9.0f;
    const bool noisy = noiseLevel > 0.0f;
    const bool portable = S3Oscillators::kernel() == S3Oscillators::portable;

    // Up to maxLanes voices at a time (the next group adds its output after this one's, so
    // every sample still takes the voices in order), up to chunk samples at a time. First
    // the envelopes and gains (they depend on nothing else), then the control updates of
    // every voice as far as its envelope lasts (each voice's chain of exp2, divisions and
    // tan waits on itself; side by side they overlap), then each voice's oscillators and
    // formants, then the noise bands and the output in one pass.
    bool any = false;
    for (int v = 0; v < count; ++v)
        any = any || voices[v].active;
    if (! any)
        return;

    for (int c = first; c < first + length; c += chunk)
    for (int next = 0; next < count;)
    {
        const int n = std::min(chunk, first + length - c);
        S3Voice* lane[maxLanes];
        int lanes = 0;
        for (; next < count && lanes < maxLanes; ++next)
            if (voices[next].active)
                lane[lanes++] = &voices[next];
        if (lanes == 0)
            continue;

        S3EnvelopeLanes::Block levels;
        levels.lanes = lanes;
        levels.count = n;
        for (int l = 0; l < lanes; ++l)
        {
            const S3Voice& v = *lane[l];
            levels.stage[l] = v.env.stage;
            levels.level[l] = v.env.level;
            levels.attackStep[l] = v.env.attackStep;
            levels.decayCoef[l] = v.env.decayCoef;
            levels.releaseCoef[l] = v.env.releaseCoef;
            levels.sustainLevel[l] = v.env.sustainLevel;
            levels.gain[l] = v.gain;
            levels.gainStep[l] = v.gainStep;
            levels.gainTarget[l] = v.gainTarget;
        }
        if (portable)
            S3EnvelopeLanes::portable(levels);
        else
            S3EnvelopeLanes::wide(levels);

        // The control updates: a voice's first falls where its counter comes round (at
        // firstAt), the second 16 samples later; set 0 of the noise coefficients and
        // controls[l][0] are what holds before them.
        S3NoiseLanes::Block noise;
        // The noise stages at the chunk's start, for a voice that ends in it (the lanes
        // advance noise.ic1 and ic2 in place).
        float startK[2][maxLanes], startIc1[2][maxLanes], startIc2[2][maxLanes];
        Control controls[maxLanes][3];
        int firstAt[maxLanes];
        for (int l = 0; l < lanes; ++l)
        {
            S3Voice& v = *lane[l];
            v.env.stage = levels.stage[l];
            v.env.level = levels.level[l];
            v.gain = levels.gain[l];
            v.gainStep = levels.gainStep[l];
            for (size_t st = 0; noisy && st < 2; ++st)
            {
                const Svf& f = v.noiseFilter[st];
                startK[st][l] = f.k;
                noise.ic1[st][l] = startIc1[st][l] = f.ic1eq;
                noise.ic2[st][l] = startIc2[st][l] = f.ic2eq;
            }
            firstAt[l] = (16 - v.controlCounter) & 15;
            if (firstAt[l] != 0)
                v.saveControl(controls[l][0], formants);
            const Svf& s = v.noiseFilter[0]; // both stages take the same coefficients
            noise.a1[0][l] = s.a1;
            noise.a2[0][l] = s.a2;
            noise.a3[0][l] = s.a3;
            noise.from[0][l] = noise.from[1][l] = chunk;
        }
        for (int p = 0; p < 2; ++p)
        {
            S3Voice* updating[maxLanes];
            int at[maxLanes], which[maxLanes];
            int m = 0;
            for (int l = 0; l < lanes; ++l)
                if (firstAt[l] + 16 * p < levels.done[l])
                {
                    updating[m] = lane[l];
                    at[m] = c + firstAt[l] + 16 * p;
                    which[m++] = l;
                }
            controlUpdates(updating, at, m, state, sr);
            for (int u = 0; u < m; ++u)
            {
                const int l = which[u];
                S3Voice& v = *lane[l];
                v.saveControl(controls[l][p + 1], formants);
                const Svf& s = v.noiseFilter[0];
                noise.a1[p + 1][l] = s.a1;
                noise.a2[p + 1][l] = s.a2;
                noise.a3[p + 1][l] = s.a3;
                noise.from[p][l] = at[u] - c;
            }
        }

        // Each voice's signal a row (the oscillators' sums, or the formants' output), then
        // into the mix's lanes: 0.16 times the sums, the formants' output as it is.
        // Two voices that last the chunk at a time on the wide kernel (see renderRunsPair),
        // alike in crossfading where they start it: the pair kernel wants that.
        alignas(64) float rows[maxLanes][chunk];
        int partner[maxLanes];
        int waiting[2] = { -1, -1 }; // an unpaired voice without and with the crossfade
        for (int l = 0; l < lanes; ++l)
        {
            partner[l] = -1;
            if (portable || lane[l]->env.stage == Envelope::idle || levels.done[l] != n)
                continue;
            const int fading = controls[l][firstAt[l] != 0 ? 0 : 1].blend > 0.0f ? 1 : 0;
            if (waiting[fading] < 0)
            {
                waiting[fading] = l;
                continue;
            }
            partner[l] = waiting[fading];
            partner[waiting[fading]] = l;
            waiting[fading] = -1;
        }
        for (int l = 0; l < lanes; ++l)
        {
            const int p = partner[l];
            if (p > l)
            {
                S3Voice* const pair[2] = { lane[l], lane[p] };
                const Control* const pairControls[2] = { controls[l], controls[p] };
                float* const pairRows[2] = { rows[l], rows[p] };
                renderRunsPair(pair, n, pairControls, formants, pairRows);
            }
            else if (p < 0)
            {
                S3Voice& v = *lane[l];
                v.renderRuns(n, levels.done[l], v.env.stage == Envelope::idle, controls[l], formants, rows[l]);
            }
        }
        S3NoiseLanes::Mix mix;
        mix.lanes = lanes;
        mix.count = n;
        if (portable)
            S3NoiseLanes::fillPortable(mix, rows, formants ? 1.0f : 0.16f);
        else
            S3NoiseLanes::fillWide(mix, rows, formants ? 1.0f : 0.16f);

        if (noisy)
        {
            noise.lanes = lanes;
            noise.count = n;
            noise.input = state.noise != nullptr ? state.noise + c : silence;
            for (int l = 0; l < lanes; ++l)
                noise.k[l] = lane[l]->noiseFilter[0].k;
        }

        mix.noiseLevel = noiseLevel;
        mix.band = nullptr;
        mix.e = levels.e;
        mix.g = levels.g;
        mix.done = levels.done;
        if (noisy)
        {
            if (portable)
                S3NoiseLanes::runAndMixPortable(noise, mix, out + c);
            else
                S3NoiseLanes::runAndMixWide(noise, mix, out + c);
        }
        else if (portable)
            S3NoiseLanes::mixPortable(mix, out + c);
        else
            S3NoiseLanes::mixWide(mix, out + c);

        for (int l = 0; noisy && l < lanes; ++l)
        {
            S3Voice& voice = *lane[l];
            const int done = levels.done[l];
            if (voice.active)
            {
                for (int st = 0; st < 2; ++st)
                {
                    Svf& f = voice.noiseFilter[(size_t) st];
                    f.ic1eq = noise.ic1[st][l];
                    f.ic2eq = noise.ic2[st][l];
                    f.low = noise.low[st][l];
                    f.band = noise.band[st][l];
                    f.high = noise.high[st][l];
                }
            }
            else
            {
                // The noise band stops where the voice's last sample left it: from the
                // chunk's start again (its outputs are written by the first step, done >= 1),
                // then the voice's last g and a1 .. a3.
                const std::array<Svf, 2> last = voice.noiseFilter;
                for (size_t st = 0; st < 2; ++st)
                {
                    voice.noiseFilter[st].k = startK[st][l];
                    voice.noiseFilter[st].ic1eq = startIc1[st][l];
                    voice.noiseFilter[st].ic2eq = startIc2[st][l];
                }
                int set = 0;
                for (int j = 0; j < done; ++j)
                {
                    while (set < 2 && noise.from[set][l] == j)
                        ++set;
                    float x = noise.input[j];
                    for (auto& f : voice.noiseFilter)
                    {
                        f.a1 = noise.a1[set][l];
                        f.a2 = noise.a2[set][l];
                        f.a3 = noise.a3[set][l];
                        x = f.processBandPass(x);
                    }
                }
                for (size_t st = 0; st < 2; ++st)
                {
                    voice.noiseFilter[st].g = last[st].g;
                    voice.noiseFilter[st].a1 = last[st].a1;
                    voice.noiseFilter[st].a2 = last[st].a2;
                    voice.noiseFilter[st].a3 = last[st].a3;
                }
            }
        }
    }
}
} // namespace Vesk
