#pragma once

// The effects keep a portable path for every loop and, on x86, a second build of the hot
// loops for AVX2 processors. Both do the same float operations in the same order, so they
// give the same bits; the wide one only does eight at once.
#if defined(__x86_64__) || defined(__i386__)
#define VESK_HAS_AVX2_PATHS 1
#else
#define VESK_HAS_AVX2_PATHS 0
#endif

namespace Vesk
{
// True when the processor and the system run AVX2 code. Worked out on the first call; call
// it where objects are built or prepared, never first on the audio thread.
bool cpuHasAvx2() noexcept;
} // namespace Vesk
