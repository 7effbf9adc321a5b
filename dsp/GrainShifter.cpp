/*
 * Compiles the vector loop of the grain shifter once per Highway target; processWide then runs the
 * build that suits the processor, on the line and phase set up by prepare.
 */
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
    // RunShifter stores a run's whole input before it reads the taps, so a run may not exceed 64,
    // the smallest span process sends here.
    constexpr int run = 64;
    for (int start = 0; start < count; start += run)
        RunShifter(s, in + start, out + start, count - start < run ? count - start : run, stepPerSample);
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
