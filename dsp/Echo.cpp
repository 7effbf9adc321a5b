#include "Echo.h"

#include "DelayRead.h"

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
}

void Echo::reset() noexcept
{
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    writeIndex = 0;
    delay = -1.0f;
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

    auto tapAndWrite = [&](std::vector<float>& buf, float& sample) {
        const float d = readBehind(buf.data(), size, writeIndex, delay);
        const float in = sample;
        buf[(size_t) writeIndex] = d * fb + in;
        sample = in * (1.0f - wet) + d * wet;
    };

    for (int i = 0; i < n; ++i)
    {
        delay += (target - delay) * c;
        tapAndWrite(left, l[i]);
        tapAndWrite(right, r[i]);
        if (++writeIndex >= size)
            writeIndex = 0;
    }
}
} // namespace Vesk
