#include "Echo.h"

#include "DelayRead.h"
#include "Silence.h"

#include <algorithm>
#include <cmath>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/Echo.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "DelayRead-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
// ReadNear<true> (DelayRead-inl.h) of two lines at the same positions and delays, as the
// echo's channels are read: the taps placed once for both (the same values as two ReadNear
// calls).
template <class D>
HWY_INLINE void ReadBoth(D d, const float* lineL, const float* lineR, int32_t size, hn::Vec<D> pos, hn::Vec<D> delay,
                         hn::Vec<D>& tapL, hn::Vec<D>& tapR)
{
    const auto p = PlaceTaps<true>(d, size, pos, delay);
    hn::Vec<D> a, b;
    ReadPlaced(d, lineL, size, p, a, b);
    tapL = hn::Add(a, hn::Mul(hn::Sub(b, a), p.f));
    ReadPlaced(d, lineR, size, p, a, b);
    tapR = hn::Add(a, hn::Mul(hn::Sub(b, a), p.f));
}

// Echo::process's loop a vector of samples at a time: the glide's delays of the vector
// first (the same serial steps), then both taps of every lane, then the vector's writes.
// Reading before writing changes nothing while every delay is longer than a vector, since
// no lane then reads a sample an earlier lane writes; shorter delays, the vector at the
// line's end and the last few samples go one sample at a time. Returns the OR of the bits
// written.
uint32_t EchoRun(Echo& e, float* l, float* r, int n, float fb, float wet, float target, float c, bool atRest)
{
    const hn::ScalableTag<float> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const int lanes = (int) hn::Lanes(d);
    const int32_t size = (int32_t) e.left.size();
    float* const lineL = e.left.data();
    float* const lineR = e.right.data();
    int32_t w = e.writeIndex;
    float delay = e.delay;
    const float dry = 1.0f - wet;
    const auto fbV = hn::Set(d, fb), wetV = hn::Set(d, wet), dryV = hn::Set(d, dry);
    const auto iota = hn::Iota(d, 0.0f);
    auto bits = hn::Zero(du);
    uint32_t written = 0;
    alignas(64) float delays[maxFloatLanes] {}; // zeroed only to spare a false warning

    for (int i = 0; i < n;)
    {
        const int count = n - i < lanes ? n - i : lanes;
        // At rest every lane's delay is the one delay, set as a vector: storing it lane by
        // lane and loading the vector back would wait for the stores (no forwarding of
        // several stores into one load).
        float shortest = delay;
        if (! atRest)
            for (int k = 0; k < count; ++k)
            {
                delay += (target - delay) * c;
                delays[k] = delay;
                shortest = delay < shortest ? delay : shortest;
            }
        // (A one-lane target takes the plain steps: its emulated vector read costs more.)
        if (HWY_TARGET != HWY_SCALAR && count == lanes && w + lanes <= size && shortest > (float) (lanes + 1))
        {
            const auto pos = hn::Add(iota, hn::Set(d, (float) w));
            const auto dv = atRest ? hn::Set(d, delay) : hn::Load(d, delays);
            hn::Vec<decltype(d)> tapL, tapR;
            ReadBoth(d, lineL, lineR, size, pos, dv, tapL, tapR);
            const auto inL = hn::LoadU(d, l + i), inR = hn::LoadU(d, r + i);
            const auto xL = hn::Add(hn::Mul(tapL, fbV), inL);
            const auto xR = hn::Add(hn::Mul(tapR, fbV), inR);
            hn::StoreU(xL, d, lineL + w);
            hn::StoreU(xR, d, lineR + w);
            bits = hn::Or(bits, hn::Or(hn::BitCast(du, xL), hn::BitCast(du, xR)));
            hn::StoreU(hn::Add(hn::Mul(inL, dryV), hn::Mul(tapL, wetV)), d, l + i);
            hn::StoreU(hn::Add(hn::Mul(inR, dryV), hn::Mul(tapR, wetV)), d, r + i);
            w = w + lanes < size ? w + lanes : 0;
        }
        else
        {
            const auto tapAndWrite = [&](float* line, float& sample, float dk) {
                const float tap = readBehind(line, size, w, dk);
                const float in = sample;
                const float x = tap * fb + in;
                line[w] = x;
                written |= bitsOf(x);
                sample = in * dry + tap * wet;
            };
            for (int k = 0; k < count; ++k)
            {
                const float dk = atRest ? delay : delays[k];
                tapAndWrite(lineL, l[i + k], dk);
                tapAndWrite(lineR, r[i + k], dk);
                if (++w >= size)
                    w = 0;
            }
        }
        i += count;
    }
    e.writeIndex = w;
    e.delay = delay;
    alignas(64) uint32_t lane[maxFloatLanes];
    hn::Store(bits, du, lane);
    for (int k = 0; k < lanes; ++k)
        written |= lane[k];
    return written;
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(EchoRun);

void Echo::prepare(double sr)
{
    sampleRate = sr;
    const size_t length = (size_t) (int32_t) (2.2 * sr) + 4;
    left.assign(length, 0.0f);
    right.assign(length, 0.0f);
    writeIndex = 0;
    delay = -1.0f;
    quietWrites = (int64_t) length;
}

void Echo::reset() noexcept
{
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    writeIndex = 0;
    delay = -1.0f;
    quietWrites = (int64_t) left.size();
}

void Echo::process(float* l, float* r, int n, float delaySeconds, float repeat, float amount) noexcept
{
    const int32_t size = (int32_t) left.size();
    if (size < 4)
        return; // not prepared: the signal passes unchanged

    const float fb = 0.1f * repeat;
    const float wet = 0.1f * amount;
    float target = delaySeconds * (float) sampleRate;
    if (target < 1.0f)
        target = 1.0f;
    target = std::min(target, (float) (size - 2));
    if (glideRate != sampleRate) // once per rate, not every block
    {
        glideStep = (float) (1.0 - std::exp(-1.0 / (0.05 * sampleRate)));
        glideRate = sampleRate;
    }
    const float c = glideStep;
    if (delay < 0.0f)
        delay = target;

    const bool atRest = delay + (target - delay) * c == delay;
    if (skipSilence && quietWrites >= size && allPositiveZero(l, n) && allPositiveZero(r, n))
    {
        if (! atRest)
        {
            float d = delay;
            for (int i = 0; i < n; ++i)
                d += (target - d) * c;
            delay = d;
        }
        // (writeIndex + n) mod size, without the division for a block shorter than the line.
        writeIndex = n >= 0 && n < size ? (writeIndex + n < size ? writeIndex + n : writeIndex + n - size)
                                        : (int32_t) (((int64_t) writeIndex + n) % size);
        quietWrites = std::min<int64_t>(quietWrites + n, (int64_t) 1 << 40);
        return;
    }

    if (wide)
    {
        const uint32_t bits = HWY_DYNAMIC_DISPATCH(EchoRun)(*this, l, r, n, fb, wet, target, c, atRest);
        quietWrites = bits == 0 ? std::min<int64_t>(quietWrites + n, (int64_t) 1 << 40) : 0;
        return;
    }

    // The state runs in locals: the stores into the lines cannot touch it.
    float* const lineL = left.data();
    float* const lineR = right.data();
    int32_t w = writeIndex;
    float d = delay;
    uint32_t written = 0;
    auto tapAndWrite = [&](float* line, float& sample) {
        const float tap = readBehind(line, size, w, d);
        const float in = sample;
        const float x = tap * fb + in;
        line[w] = x;
        written |= bitsOf(x);
        sample = in * (1.0f - wet) + tap * wet;
    };

    // Once the glide has come to rest (a step leaves the delay where it is, as it does from
    // the first block on while the time is not moved), every step of the block would too:
    // the loop then runs without the glide's chain of dependent operations.
    if (atRest)
    {
        for (int i = 0; i < n; ++i)
        {
            tapAndWrite(lineL, l[i]);
            tapAndWrite(lineR, r[i]);
            if (++w >= size)
                w = 0;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            d += (target - d) * c;
            tapAndWrite(lineL, l[i]);
            tapAndWrite(lineR, r[i]);
            if (++w >= size)
                w = 0;
        }
    }
    writeIndex = w;
    delay = d;
    quietWrites = written == 0 ? std::min<int64_t>(quietWrites + n, (int64_t) 1 << 40) : 0;
}
} // namespace Vesk
#endif // HWY_ONCE
