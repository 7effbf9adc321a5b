#pragma once

#include <hwy/targets.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VeskTest
{
// Every Highway target this build has code for and the processor runs, best first.
inline std::vector<int64_t> dispatchTargets()
{
    hwy::SetSupportedTargetsForTest(0);
    return hwy::SupportedAndGeneratedTargets();
}

// Forces dynamic dispatch to one target while in scope (0: the processor's own choice).
struct ForcedTarget
{
    explicit ForcedTarget(int64_t target) { hwy::SetSupportedTargetsForTest(target); }
    ~ForcedTarget() { hwy::SetSupportedTargetsForTest(0); }
    ForcedTarget(const ForcedTarget&) = delete;
    ForcedTarget& operator=(const ForcedTarget&) = delete;
};

inline std::string targetName(int64_t target) { return hwy::TargetName(target); }
} // namespace VeskTest
