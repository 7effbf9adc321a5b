#pragma once

#include "PluckVoice.h"

namespace Vesk
{
// Renders every active voice of voices[0 .. count - 1] into out[first] .. out[first + n - 1]:
// the same samples, bit for bit, and the same voice states as each voice's render() in
// turn, in voice order. The voices run side by side, one SIMD lane each (up to eight at a
// time, as many as the dispatch target's vectors hold): their envelopes, strings, loop
// filters, band-pass, phase-modulated oscillators and low-pass step together a sample at a
// time, while each voice keeps its own control updates, envelope delay, steal fade-out
// and end. A voice whose string the lanes cannot reach (not prepared) runs its own loop.
void renderPluckVoices(PluckVoice* voices, int count, float* out, int first, int n, const PluckState& state) noexcept;

// What the lanes need of a voice beyond its public fields.
struct PluckLanes
{
    static void controlUpdate(PluckVoice& v, int i, const PluckState& state) noexcept { v.controlUpdate(i, state); }

    // A control update that leaves the band-pass to the lanes, which work out the gains of
    // all the lanes due together (pluckTuning::preFilterGain, a vector at a time) and hand
    // each back through setPreFilterGain.
    static void controlUpdateLeavingPreFilter(PluckVoice& v, int i, const PluckState& state) noexcept
    {
        v.controlUpdate(i, state, false);
    }
    static float preFilterPitch(const PluckVoice& v) noexcept { return v.preFilterPitch; }
    static float preFilterRate(const PluckVoice& v) noexcept { return v.preFilterRate; }
    static void setPreFilterGain(PluckVoice& v, float g) noexcept
    {
        v.preFilterMemo.keep(v.preFilterPitch, v.preFilterRate, g);
        v.setPreFilterGain(g);
    }

    // What render() does before its first sample.
    static void beginRender(PluckVoice& v, const PluckState& state) noexcept
    {
        if (v.preFilterStale && state.preFilterActive)
            v.setPreFilter();
    }
};
} // namespace Vesk
