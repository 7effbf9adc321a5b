/*
 * Steps a block of envelopes and their gain slews side by side, one per lane, writing an envelope
 * and a gain value per sample and lane. wide picks the vector build for the running processor,
 * whose RunLanes hands the lanes to RunVector a vector at a time; portable does the same work in
 * plain C++ through Envelope::step. Both take the state from the Block and leave the advanced
 * state there, with done telling how many samples each lane ran. A change to the stepping rules
 * has to be made in both forms and in Envelope.
 */
#include "S3EnvelopeLanes.h"

#include "Envelope.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it must follow the file if
// that is moved or renamed, and the include has to come before highway.h.
#define HWY_TARGET_INCLUDE "dsp/S3EnvelopeLanes.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::S3EnvelopeLanes::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// One vector of lanes from lane first on: every stage's step is worked out and the lane's
// own stage picks its result, with the comparisons of Envelope::step (all ordered, so a
// NaN compares false there as here; "not equal" is the negation of an ordered equality,
// true for a NaN as in C++). A lane that has ended keeps its state.
template <class D>
HWY_INLINE void RunVector(D d, Block& b, size_t first)
{
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    using VI = hn::Vec<decltype(di)>;
    using M = hn::Mask<D>;

    // With 6 lanes and vectors of 4, the second call has first = 4 and uses two lanes. Unused
    // lanes load as zeros, and RunLanes guarantees first < b.lanes, so the subtraction cannot
    // wrap.
    const M used = hn::FirstN(d, (size_t) b.lanes - first);
    const auto load = [&](const float* p) HWY_ATTR { return hn::IfThenElseZero(used, hn::Load(d, p + first)); };
    VI stage = hn::IfThenElseZero(hn::RebindMask(di, used), hn::Load(di, b.stage + first));
    V level = load(b.level);
    const V attackStep = load(b.attackStep);
    const V decayCoef = load(b.decayCoef);
    const V releaseCoef = load(b.releaseCoef);
    const V sustain = load(b.sustainLevel);
    V gain = load(b.gain);
    V gainStep = load(b.gainStep);
    const V gainTarget = load(b.gainTarget);

    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0f);
    const V decayNear = hn::Set(d, 0.0005f);
    const V releaseFloor = hn::Set(d, 0.0002f);
    const VI idle = hn::Set(di, Envelope::idle);
    const VI attack = hn::Set(di, Envelope::attack);
    const VI decay = hn::Set(di, Envelope::decay);
    const VI sustainStage = hn::Set(di, Envelope::sustain);
    const VI release = hn::Set(di, Envelope::release);

    M alive = used;
    // A lane that does not end within the block reports the full count.
    VI done = hn::Set(di, b.count);
    // Shared by the shortcuts and the general loop, which carries on from the sample where a
    // shortcut stopped.
    int j = 0;

    // Held notes: every lane decaying, or every lane at its sustain level, with the gains
    // settled. Only that stage's step is worked out, as long as no lane leaves it.
    if (hn::AllTrue(d, hn::Or(hn::Not(used), hn::Eq(gainStep, zero))))
    {
        const M stageOf = hn::Or(hn::Not(used), hn::RebindMask(d, hn::Eq(stage, decay)));
        const M sustained = hn::Or(hn::Not(used), hn::RebindMask(d, hn::Eq(stage, sustainStage)));
        if (hn::AllTrue(d, stageOf))
        {
            for (; j < b.count; ++j)
            {
                const V ld = hn::Add(sustain, hn::Mul(hn::Sub(level, sustain), decayCoef));
                // Tested before level is changed or anything is stored, so the general loop can
                // redo sample j in full. With sustain 0.5, level 0.5008 and decayCoef 0.5, ld is
                // 0.5004, within 0.0005 of sustain, and the shortcut ends.
                if (! hn::AllFalse(d, hn::And(used, hn::Lt(hn::Abs(hn::Sub(ld, sustain)), decayNear))))
                    break; // a lane's decay ends here: the general step below takes it
                level = ld;
                hn::Store(level, d, b.e[j] + first);
                hn::Store(gain, d, b.g[j] + first);
            }
        }
        else if (hn::AllTrue(d, sustained))
        {
            // The sustain step has no way out of its stage, so this loop runs to the end of the
            // block and the general one is skipped.
            level = hn::IfThenElse(used, sustain, level);
            for (; j < b.count; ++j)
            {
                hn::Store(level, d, b.e[j] + first);
                hn::Store(gain, d, b.g[j] + first);
            }
        }
    }

    for (; j < b.count; ++j)
    {
        // Gain slew.
        const M moving = hn::And(alive, hn::Not(hn::Eq(gainStep, zero)));
        const V stepped = hn::Add(gain, gainStep);
        // Rising gains stop on reaching the target, falling ones only after passing it. From 1 by
        // -0.25 towards 0.5 the gain goes 0.75, 0.5, then 0.25, which is put back to 0.5 and
        // clears the step. portable compares the same way.
        const M reached = hn::Or(hn::And(hn::Gt(gainStep, zero), hn::Ge(stepped, gainTarget)),
                                 hn::And(hn::Lt(gainStep, zero), hn::Lt(stepped, gainTarget)));
        gain = hn::IfThenElse(moving, hn::IfThenElse(reached, gainTarget, stepped), gain);
        gainStep = hn::IfThenElse(hn::And(moving, reached), zero, gainStep);

        // Envelope: each stage's step.
        const V la = hn::Add(level, attackStep);
        const M attackEnds = hn::Ge(la, one);
        const V ld = hn::Add(sustain, hn::Mul(hn::Sub(level, sustain), decayCoef));
        const M decayEnds = hn::Lt(hn::Abs(hn::Sub(ld, sustain)), decayNear);
        const V lr = hn::Mul(level, releaseCoef);
        const M releaseEnds = hn::Lt(lr, releaseFloor);

        // The masks come from the stage before this sample, so a lane changes stage at most once
        // per sample: an attack that reaches 1 outputs 1, and its decay begins with the next
        // sample.
        const M inAttack = hn::RebindMask(d, hn::Eq(stage, attack));
        const M inDecay = hn::RebindMask(d, hn::Eq(stage, decay));
        const M inSustain = hn::RebindMask(d, hn::Eq(stage, sustainStage));
        const M inRelease = hn::RebindMask(d, hn::Eq(stage, release));

        V next = level; // idle (and any other stage): unchanged
        next = hn::IfThenElse(inAttack, hn::IfThenElse(attackEnds, one, la), next);
        next = hn::IfThenElse(inDecay, hn::IfThenElse(decayEnds, sustain, ld), next);
        next = hn::IfThenElse(inSustain, sustain, next);
        // A release that falls below the floor outputs exactly 0 in its last sample.
        next = hn::IfThenElse(inRelease, hn::IfThenElseZero(hn::Not(releaseEnds), lr), next);

        // With a sustain level of zero there is nothing to hold, so the end of the decay ends the
        // envelope.
        const VI afterDecay = hn::IfThenElse(hn::RebindMask(di, hn::Gt(sustain, zero)), sustainStage, idle);
        VI nextStage = stage;
        nextStage = hn::IfThenElse(hn::RebindMask(di, hn::And(inAttack, attackEnds)), decay, nextStage);
        nextStage = hn::IfThenElse(hn::RebindMask(di, hn::And(inDecay, decayEnds)), afterDecay, nextStage);
        nextStage = hn::IfThenElse(hn::RebindMask(di, hn::And(inRelease, releaseEnds)), idle, nextStage);

        level = hn::IfThenElse(alive, next, level);
        stage = hn::IfThenElse(hn::RebindMask(di, alive), nextStage, stage);
        // The whole vector is stored, so a lane that has ended repeats its held values while
        // others still run; only its first done entries belong to the envelope.
        hn::Store(level, d, b.e[j] + first);
        hn::Store(gain, d, b.g[j] + first);

        const M ended = hn::And(alive, hn::RebindMask(d, hn::Eq(stage, idle)));
        // The sample in which a lane becomes idle counts: ending at j = 9 gives done = 10. A lane
        // that was idle from the start gives 1.
        done = hn::IfThenElse(hn::RebindMask(di, ended), hn::Set(di, j + 1), done);
        alive = hn::AndNot(ended, alive);
        // Once every lane has ended, the remaining rows of e and g are left unwritten.
        if (hn::AllFalse(d, alive))
            break;
    }

    // Only the used lanes are written back.
    alignas(64) int32_t stages[maxLanes];
    alignas(64) int32_t dones[maxLanes];
    alignas(64) float values[3][maxLanes];
    // Stored by way of local arrays because a direct vector store would also overwrite the Block's
    // state beyond b.lanes.
    hn::Store(stage, di, stages);
    hn::Store(done, di, dones);
    hn::Store(level, d, values[0]);
    hn::Store(gain, d, values[1]);
    hn::Store(gainStep, d, values[2]);
    const size_t n = hn::Lanes(d);
    for (size_t l = 0; l < n && first + l < (size_t) b.lanes; ++l)
    {
        b.stage[first + l] = stages[l];
        b.done[first + l] = dones[l];
        b.level[first + l] = values[0][l];
        b.gain[first + l] = values[1][l];
        b.gainStep[first + l] = values[2][l];
    }
}

void RunLanes(Block& b)
{
    // The cap keeps a vector within the maxLanes-sized arrays of RunVector; narrower targets take
    // more passes.
    const hn::CappedTag<float, maxLanes> d;
    const size_t L = hn::Lanes(d);
    for (size_t first = 0; first < (size_t) b.lanes; first += L)
        RunVector(d, b, first);
}
} // namespace Vesk::S3EnvelopeLanes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk::S3EnvelopeLanes
{
HWY_EXPORT(RunLanes);

// Runs each lane to its end or to count before taking the next. Rows after a lane's end are not
// touched here, unlike in the vector form.
void portable(Block& b) noexcept
{
    for (int l = 0; l < b.lanes; ++l)
    {
        Envelope env;
        env.stage = b.stage[l];
        env.level = b.level[l];
        env.attackStep = b.attackStep[l];
        env.decayCoef = b.decayCoef[l];
        env.releaseCoef = b.releaseCoef[l];
        env.sustainLevel = b.sustainLevel[l];
        float gain = b.gain[l];
        float gainStep = b.gainStep[l];
        const float gainTarget = b.gainTarget[l];

        int j = 0;
        while (j < b.count)
        {
            // The gain moves before the envelope steps, so the first stored gain already includes
            // one slew step. A zero gainStep marks a settled gain.
            if (gainStep != 0.0f)
            {
                gain += gainStep;
                if ((gainStep > 0.0f && gain >= gainTarget) || (gainStep < 0.0f && gain < gainTarget))
                {
                    gain = gainTarget;
                    gainStep = 0.0f;
                }
            }
            b.e[j][l] = env.step();
            b.g[j][l] = gain;
            ++j;
            // Checked after the sample is stored and counted, so done includes the one that ended
            // the envelope.
            if (env.stage == Envelope::idle)
                break;
        }
        b.done[l] = j;
        b.stage[l] = env.stage;
        b.level[l] = env.level;
        b.gain[l] = gain;
        b.gainStep[l] = gainStep;
    }
}

void wide(Block& b) noexcept
{
    HWY_DYNAMIC_DISPATCH(RunLanes)(b);
}
} // namespace Vesk::S3EnvelopeLanes
#endif // HWY_ONCE
