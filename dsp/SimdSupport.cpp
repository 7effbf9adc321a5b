/*
 * Queries AVX2 support once on x86; elsewhere answers false.
 */
#include "SimdSupport.h"

namespace Vesk
{
bool cpuHasAvx2() noexcept
{
#if VESK_HAS_AVX2_PATHS
    static const bool detected = [] {
        // Needed when called before constructors run.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return detected;
#else
    return false;
#endif
}
} // namespace Vesk
