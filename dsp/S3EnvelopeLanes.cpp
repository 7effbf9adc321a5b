#include "S3EnvelopeLanes.h"

#include "Envelope.h"

#include <type_traits>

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

// groups vectors of lanes from lane first on, side by side: each lane's level waits on its
// own last one, so the groups' chains overlap. Every stage's step is worked out and the
// lane's own stage picks its result, with the comparisons of Envelope::step (all ordered, so
// a NaN compares false there as here; "not equal" is the negation of an ordered equality,
// true for a NaN as in C++). A lane that has ended keeps its state.
template <int groups, class D>
HWY_INLINE void RunGroups(D d, Block& b, size_t first)
{
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    using VI = hn::Vec<decltype(di)>;
    using M = hn::Mask<D>;
    const size_t L = hn::Lanes(d);

    M used[groups];
    VI stage[groups];
    V level[groups], attackStep[groups], decayCoef[groups], releaseCoef[groups], sustain[groups];
    V gain[groups], gainStep[groups], gainTarget[groups];
    for (int g = 0; g < groups; ++g)
    {
        const size_t l = first + (size_t) g * L;
        used[g] = hn::FirstN(d, (size_t) b.lanes > l ? (size_t) b.lanes - l : 0);
        const auto load = [&](const float* p) HWY_ATTR { return hn::IfThenElseZero(used[g], hn::Load(d, p + l)); };
        stage[g] = hn::IfThenElseZero(hn::RebindMask(di, used[g]), hn::Load(di, b.stage + l));
        level[g] = load(b.level);
        attackStep[g] = load(b.attackStep);
        decayCoef[g] = load(b.decayCoef);
        releaseCoef[g] = load(b.releaseCoef);
        sustain[g] = load(b.sustainLevel);
        gain[g] = load(b.gain);
        gainStep[g] = load(b.gainStep);
        gainTarget[g] = load(b.gainTarget);
    }

    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0f);
    const V decayNear = hn::Set(d, 0.0005f);
    const V releaseFloor = hn::Set(d, 0.0002f);
    const VI idle = hn::Set(di, Envelope::idle);
    const VI attack = hn::Set(di, Envelope::attack);
    const VI decay = hn::Set(di, Envelope::decay);
    const VI sustainStage = hn::Set(di, Envelope::sustain);
    const VI release = hn::Set(di, Envelope::release);

    M alive[groups];
    VI done[groups];
    for (int g = 0; g < groups; ++g)
    {
        alive[g] = used[g];
        done[g] = hn::Set(di, b.count);
    }
    int j = 0;

    // Held notes: every lane decaying, or every lane at its sustain level, with the gains
    // settled. Only that stage's step is worked out, as long as no lane leaves it.
    bool settled = true, decaying = true, sustained = true;
    for (int g = 0; g < groups; ++g)
    {
        const M unused = hn::Not(used[g]);
        settled = settled && hn::AllTrue(d, hn::Or(unused, hn::Eq(gainStep[g], zero)));
        decaying = decaying && hn::AllTrue(d, hn::Or(unused, hn::RebindMask(d, hn::Eq(stage[g], decay))));
        sustained = sustained && hn::AllTrue(d, hn::Or(unused, hn::RebindMask(d, hn::Eq(stage[g], sustainStage))));
    }
    if (settled && decaying)
    {
        for (; j < b.count; ++j)
        {
            V ld[groups];
            bool ends = false;
            for (int g = 0; g < groups; ++g)
            {
                ld[g] = hn::Add(sustain[g], hn::Mul(hn::Sub(level[g], sustain[g]), decayCoef[g]));
                ends = ends || ! hn::AllFalse(d, hn::And(used[g], hn::Lt(hn::Abs(hn::Sub(ld[g], sustain[g])), decayNear)));
            }
            if (ends)
                break; // a lane's decay ends here: the general step below takes it
            for (int g = 0; g < groups; ++g)
            {
                const size_t l = first + (size_t) g * L;
                level[g] = ld[g];
                hn::Store(level[g], d, b.e[j] + l);
                hn::Store(gain[g], d, b.g[j] + l);
            }
        }
    }
    else if (settled && sustained)
    {
        for (int g = 0; g < groups; ++g)
            level[g] = hn::IfThenElse(used[g], sustain[g], level[g]);
        for (; j < b.count; ++j)
            for (int g = 0; g < groups; ++g)
            {
                const size_t l = first + (size_t) g * L;
                hn::Store(level[g], d, b.e[j] + l);
                hn::Store(gain[g], d, b.g[j] + l);
            }
    }

    // The general step. A lane that has ended is idle, where the step leaves level and
    // stage as they are (as it does for the lanes past b.lanes and an unknown stage), so
    // only its gain needs holding; without a slewing gain that work is left out.
    const auto run = [&](auto slewing) HWY_ATTR {
        for (; j < b.count; ++j)
        {
            bool any = false;
            for (int g = 0; g < groups; ++g)
            {
                const size_t l = first + (size_t) g * L;
                if constexpr (decltype(slewing)::value)
                {
                    const M moving = hn::And(alive[g], hn::Not(hn::Eq(gainStep[g], zero)));
                    const V stepped = hn::Add(gain[g], gainStep[g]);
                    const M reached = hn::Or(hn::And(hn::Gt(gainStep[g], zero), hn::Ge(stepped, gainTarget[g])),
                                             hn::And(hn::Lt(gainStep[g], zero), hn::Lt(stepped, gainTarget[g])));
                    gain[g] = hn::IfThenElse(moving, hn::IfThenElse(reached, gainTarget[g], stepped), gain[g]);
                    gainStep[g] = hn::IfThenElse(hn::And(moving, reached), zero, gainStep[g]);
                }

                // Envelope: each stage's step.
                const V la = hn::Add(level[g], attackStep[g]);
                const M attackEnds = hn::Ge(la, one);
                const V ld = hn::Add(sustain[g], hn::Mul(hn::Sub(level[g], sustain[g]), decayCoef[g]));
                const M decayEnds = hn::Lt(hn::Abs(hn::Sub(ld, sustain[g])), decayNear);
                const V lr = hn::Mul(level[g], releaseCoef[g]);
                const M releaseEnds = hn::Lt(lr, releaseFloor);

                const M inAttack = hn::RebindMask(d, hn::Eq(stage[g], attack));
                const M inDecay = hn::RebindMask(d, hn::Eq(stage[g], decay));
                const M inSustain = hn::RebindMask(d, hn::Eq(stage[g], sustainStage));
                const M inRelease = hn::RebindMask(d, hn::Eq(stage[g], release));

                V next = level[g]; // idle (and any other stage): unchanged
                next = hn::IfThenElse(inAttack, hn::IfThenElse(attackEnds, one, la), next);
                next = hn::IfThenElse(inDecay, hn::IfThenElse(decayEnds, sustain[g], ld), next);
                next = hn::IfThenElse(inSustain, sustain[g], next);
                next = hn::IfThenElse(inRelease, hn::IfThenElseZero(hn::Not(releaseEnds), lr), next);

                const VI afterDecay = hn::IfThenElse(hn::RebindMask(di, hn::Gt(sustain[g], zero)), sustainStage, idle);
                VI nextStage = stage[g];
                nextStage = hn::IfThenElse(hn::RebindMask(di, hn::And(inAttack, attackEnds)), decay, nextStage);
                nextStage = hn::IfThenElse(hn::RebindMask(di, hn::And(inDecay, decayEnds)), afterDecay, nextStage);
                nextStage = hn::IfThenElse(hn::RebindMask(di, hn::And(inRelease, releaseEnds)), idle, nextStage);

                level[g] = next;
                stage[g] = nextStage;
                hn::Store(level[g], d, b.e[j] + l);
                hn::Store(gain[g], d, b.g[j] + l);

                const M ended = hn::And(alive[g], hn::RebindMask(d, hn::Eq(stage[g], idle)));
                done[g] = hn::IfThenElse(hn::RebindMask(di, ended), hn::Set(di, j + 1), done[g]);
                alive[g] = hn::AndNot(ended, alive[g]);
                any = any || ! hn::AllFalse(d, alive[g]);
            }
            if (! any)
                break;
        }
    };
    if (settled)
        run(std::false_type {});
    else
        run(std::true_type {});

    // Only the used lanes are written back.
    for (int g = 0; g < groups; ++g)
    {
        const size_t l0 = first + (size_t) g * L;
        alignas(64) int32_t stages[maxLanes];
        alignas(64) int32_t dones[maxLanes];
        alignas(64) float values[3][maxLanes];
        hn::Store(stage[g], di, stages);
        hn::Store(done[g], di, dones);
        hn::Store(level[g], d, values[0]);
        hn::Store(gain[g], d, values[1]);
        hn::Store(gainStep[g], d, values[2]);
        for (size_t l = 0; l < L && l0 + l < (size_t) b.lanes; ++l)
        {
            b.stage[l0 + l] = stages[l];
            b.done[l0 + l] = dones[l];
            b.level[l0 + l] = values[0][l];
            b.gain[l0 + l] = values[1][l];
            b.gainStep[l0 + l] = values[2][l];
        }
    }
}

void RunLanes(Block& b)
{
    const hn::CappedTag<float, maxLanes> d;
    const size_t L = hn::Lanes(d);
    const size_t used = ((size_t) b.lanes + L - 1) / L;
    size_t group = 0;
    for (; group + 2 <= used; group += 2)
        RunGroups<2>(d, b, group * L);
    if (group < used)
        RunGroups<1>(d, b, group * L);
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
