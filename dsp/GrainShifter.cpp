#include "GrainShifter.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/GrainShifter.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "GrainShifterRun-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
void ProcessShifter(GrainShifter& s, const float* in, float* out, int count, float stepPerSample)
{
    constexpr int run = 64;
    float p1 = s.phase;

    // A short run is padded with phase 0.
    alignas(64) float taps1[run], taps2[run];
    for (int start = 0; start < count; start += run)
    {
        const int m = count - start < run ? count - start : run;

        for (int i = 0; i < m; ++i)
        {
            const float up = p1 + 0.5f;
            const float down = p1 - 0.5f;
            taps1[i] = p1;
            taps2[i] = up < 1.0f ? up : down;
            p1 += stepPerSample;
            if (p1 >= 1.0f)
                p1 -= 1.0f;
            else if (p1 < 0.0f)
                p1 += 1.0f;
        }
        for (int i = m; i < ((m + maxFloatLanes - 1) & ~(maxFloatLanes - 1)); ++i)
            taps1[i] = taps2[i] = 0.0f;
        RunShifter(s, in + start, out + start, m, taps1, taps2);
    }
    s.phase = p1;
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(ProcessShifter);

void GrainShifter::prepare(int32_t n, float startPhase)
{
    buffer.assign((size_t) (2 * n + 4), 0.0f);
    writeIndex = 0;
    span = n;
    phase = startPhase;
}

void GrainShifter::processWide(const float* in, float* out, int count, float stepPerSample) noexcept
{
    HWY_DYNAMIC_DISPATCH(ProcessShifter)(*this, in, out, count, stepPerSample);
}
} // namespace Vesk
#endif
