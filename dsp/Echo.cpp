#include "Echo.h"

#include "DelayRead.h"
#include "Silence.h"

#include <algorithm>
#include <cmath>

namespace Vesk
{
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
    const float c = (float) (1.0 - std::exp(-1.0 / (0.05 * sampleRate)));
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
        writeIndex = (int32_t) (((int64_t) writeIndex + n) % size);
        quietWrites = std::min<int64_t>(quietWrites + n, (int64_t) 1 << 40);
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
