// vesk-bench-kernels: the effect kernels on their own, nanoseconds per sample.
//
// Each kernel is prepared at the given rate and fed the same seeded noise, a block at a
// time, for the given seconds of audio; the thread's CPU time is taken over the whole run,
// which is repeated, and the fastest repetition is reported (the one least disturbed by the
// rest of the machine). Meant for comparing two builds of a kernel; vesk-bench measures the
// processor as a whole.
//
// "reverb-juce" and "reverb" are juce::Reverb and the project's StereoReverb (the same bits)
// on the two channels of noise, one sample apart.
//
// "modulation" is the processor's modulation generators with their sines (as in a block
// where a voice sounds), "chains" the processor's whole effect chains (both engines' mixes
// fed the noise) with the full-polyphony scenario's settings of vesk-bench.
//
// usage: vesk-bench-kernels [--rate HZ] [--block N] [--seconds S] [--repeat N] [--only NAME]
//                           [--target NAME]

#include "Setup.h"

#include "dsp/Chorus.h"
#include "dsp/Echo.h"
#include "dsp/Ensemble.h"
#include "dsp/Phaser.h"
#include "dsp/StereoReverb.h"
#include "processor/PluginProcessor.h"

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// A reverb at full amount (EngineChains maps it to wet 0.5, dry 0.4), middle room and damping.
template <class Parameters>
Parameters reverbSettings()
{
    Parameters p;
    p.roomSize = 0.5f;
    p.damping = 0.5f;
    p.wetLevel = 0.5f;
    p.dryLevel = 0.4f;
    p.width = 1.0f;
    return p;
}

struct Kernel
{
    const char* name;
    // Prepares a fresh state at the rate and returns the block function.
    std::function<std::function<void(const float*, float*, float*, int)>(double)> make;
};

std::vector<Kernel> kernels()
{
    return {
        { "ensemble",
          [](double rate) {
              auto e = std::make_shared<Vesk::Ensemble>();
              e->prepare(rate);
              return [e](const float* in, float* a, float* b, int n) {
                  e->process(in, a, b, n, std::exp2(0.011f), std::exp2(0.018f));
              };
          } },
        { "chorus",
          [](double rate) {
              auto c = std::make_shared<Vesk::Chorus>();
              c->prepare(rate);
              return [c, rate](const float* in, float* a, float* b, int n) {
                  c->process(in, a, b, n, (float) rate, 0.5f, 0.7f, 5.0f, 6.0f);
              };
          } },
        { "echo",
          [](double rate) {
              auto e = std::make_shared<Vesk::Echo>();
              e->prepare(rate);
              return [e](const float* in, float* a, float* b, int n) {
                  std::memcpy(a, in, (size_t) n * sizeof(float));
                  std::memcpy(b, in, (size_t) n * sizeof(float));
                  e->process(a, b, n, 0.4f, 6.0f, 5.0f);
              };
          } },
        { "phaser",
          [](double rate) {
              auto p = std::make_shared<Vesk::Phaser>();
              p->prepare(rate);
              return [p](const float* in, float* a, float*, int n) {
                  std::memcpy(a, in, (size_t) n * sizeof(float));
                  p->process(a, n, 5.0f, 5.0f, 5.0f, 10.0f);
              };
          } },
        { "reverb-juce",
          [](double rate) {
              auto r = std::make_shared<juce::Reverb>();
              r->setSampleRate(rate);
              return [r](const float* in, float* a, float* b, int n) {
                  std::memcpy(a, in, (size_t) n * sizeof(float));
                  std::memcpy(b, in + 1, (size_t) (n - 1) * sizeof(float));
                  b[n - 1] = in[0];
                  r->setParameters(reverbSettings<juce::Reverb::Parameters>());
                  r->processStereo(a, b, n);
              };
          } },
        { "reverb",
          [](double rate) {
              auto r = std::make_shared<Vesk::StereoReverb>();
              r->prepare(rate);
              return [r](const float* in, float* a, float* b, int n) {
                  std::memcpy(a, in, (size_t) n * sizeof(float));
                  std::memcpy(b, in + 1, (size_t) (n - 1) * sizeof(float));
                  b[n - 1] = in[0];
                  r->setParameters(reverbSettings<Vesk::StereoReverb::Parameters>());
                  r->processStereo(a, b, n);
              };
          } },
        { "modulation",
          [](double rate) {
              auto p = std::make_shared<VeskProcessor>();
              p->setPlayConfigDetails(0, 2, rate, 4096);
              p->prepareToPlay(rate, 4096);
              return [p](const float*, float*, float*, int n) {
                  p->startModulationBuffers(n);
                  p->finishModulationBuffers();
              };
          } },
        { "chains",
          [](double rate) {
              auto p = std::make_shared<VeskProcessor>();
              p->setCurrentProgram(0);
              const std::pair<const char*, const char*> sets[] {
                  { "Osc1PhaseAmt", "10" }, { "Osc1EnsembleAmt", "10" }, { "Osc1EchoAmt", "5" },
                  { "Osc1EchoRepeat", "6" }, { "Osc1RvbAmt", "5" }, { "Osc2ChorusOn", "10" },
                  { "Osc2ChorusIntens", "6" }, { "Osc2Rvb-Mix", "1" }, { "Osc2PreFltOn", "0" },
              };
              for (const auto& [name, value] : sets)
              {
                  juce::String error;
                  VeskRender::setParameter(*p, name, value, error);
              }
              p->setPlayConfigDetails(0, 2, rate, 4096);
              p->prepareToPlay(rate, 4096);
              auto out = std::make_shared<juce::AudioBuffer<float>>(2, 4096);
              return [p, out](const float* in, float*, float*, int n) {
                  juce::ScopedNoDenormals noDenormals;
                  float* s3 = p->s3Mix.getWritePointer(0);
                  float* pluck = p->pluckMix.getWritePointer(0);
                  for (int i = 0; i < n; ++i)
                  {
                      s3[i] = 0.2f * in[i];
                      pluck[i] = 0.2f * in[(i + 7) % n];
                  }
                  juce::AudioBuffer<float> block(out->getArrayOfWritePointers(), 2, n);
                  p->runChains(block, n);
              };
          } },
    };
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    double rate = 48000.0, seconds = 20.0;
    int block = 64, repeat = 5;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name(argv[i]), value(argv[i + 1]);
        if (name == "--rate")
            rate = std::atof(value.c_str());
        else if (name == "--block")
            block = std::atoi(value.c_str());
        else if (name == "--seconds")
            seconds = std::atof(value.c_str());
        else if (name == "--repeat")
            repeat = std::atoi(value.c_str());
        else if (name == "--only")
            only = value;
        else if (name == "--target")
        {
            int64_t chosen = 0;
            for (int64_t t : hwy::SupportedAndGeneratedTargets())
                if (strcasecmp(value.c_str(), hwy::TargetName(t)) == 0)
                    chosen = t;
            if (chosen == 0)
            {
                std::fprintf(stderr, "vesk-bench-kernels: target %s is not built or not run by this processor\n",
                             value.c_str());
                return 2;
            }
            hwy::SetSupportedTargetsForTest(chosen);
        }
        else
        {
            std::fprintf(stderr, "vesk-bench-kernels: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (rate < 8000.0 || block < 1 || seconds <= 0.0 || repeat < 1)
    {
        std::fprintf(stderr, "vesk-bench-kernels: bad --rate, --block, --seconds or --repeat\n");
        return 2;
    }

    const int blocks = (int) (seconds * rate / block);
    std::vector<float> noise((size_t) block * 64);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (float& x : noise)
        x = uniform(random);
    std::vector<float> a((size_t) block), b((size_t) block);

    std::printf("%.0f Hz, %d-sample blocks, %.1f s, best of %d, SIMD target %s\n", rate, block, seconds, repeat,
                hwy::TargetName(hwy::SupportedAndGeneratedTargets().front()));
    for (const auto& k : kernels())
    {
        if (! only.empty() && only != k.name)
            continue;
        double best = 0.0;
        float sink = 0.0f;
        for (int r = 0; r < repeat; ++r)
        {
            auto run = k.make(rate);
            const double t0 = threadSeconds();
            for (int i = 0; i < blocks; ++i)
            {
                run(noise.data() + (size_t) (i % 64) * (size_t) block, a.data(), b.data(), block);
                sink += a[0];
            }
            const double dt = threadSeconds() - t0;
            best = r == 0 ? dt : std::min(best, dt);
        }
        std::printf("%-10s %8.2f ns/sample%s\n", k.name, 1e9 * best / ((double) blocks * block), sink == 12345.0f ? " " : "");
    }
    return 0;
}
