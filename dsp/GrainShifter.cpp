#include "GrainShifter.h"

namespace Vesk
{
void GrainShifter::prepare(int32_t n, float startPhase)
{
    buffer.assign((size_t) (2 * n + 4), 0.0f);
    writeIndex = 0;
    span = n;
    phase = startPhase;
}
} // namespace Vesk
