#include "Echo.h"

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
        float q = (float) writeIndex - delay;
        if (q < 0.0f)
            q += (float) size;
        int32_t j = (int32_t) q;
        const float f = q - (float) j;
        if (j >= size)
            j -= size;
        const int32_t j1 = j + 1 < size ? j + 1 : 0;
        const float d = buf[(size_t) j] + (buf[(size_t) j1] - buf[(size_t) j]) * f;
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
