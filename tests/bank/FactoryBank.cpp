/*
 * Builds the measured bank that the tests share: it reads the source text, compares it with the
 * programs the processor holds, then measures the latter. An unreadable or empty source returns
 * before measuring, while a mismatch is recorded and measuring continues.
 */
#include "FactoryBank.h"

#include "Leveller.h"
#include "Parallel.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace BankTest
{
namespace
{
Loaded load()
{
    using namespace Vesk::Bank;
    Loaded loaded;

    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/assets/bank/factory.bank", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto source = Vesk::BankSource::parse(text.str());
    if (! source.error.empty() || source.programs.empty())
    {
        loaded.mismatch = "assets/bank/factory.bank does not read: " + source.error;
        return loaded;
    }

    auto programs = programsOf(source.programs);
    {
        // The scope ends this processor's life before measuring starts.
        VeskProcessor shipped;
        if (shipped.getNumPrograms() != (int) programs.size())
            loaded.mismatch = "the assets hold " + std::to_string(shipped.getNumPrograms()) + " programs, the source "
                              + std::to_string(programs.size());
        // A difference in count skips this loop, so both sides can be indexed by i; otherwise the
        // first differing program ends it.
        for (size_t i = 0; i < programs.size() && loaded.mismatch.empty(); ++i)
        {
            const auto& patch = shipped.patches.getReference((int) i);
            if (patch.name != programs[i].patch.name || patch.trim != programs[i].patch.trim || patch.values != programs[i].patch.values)
                loaded.mismatch = "program " + std::to_string(i) + " differs between the source and the assets";
            programs[i].patch = patch; // what ships
        }
        if (! loaded.mismatch.empty())
            loaded.mismatch += ": run vesk-bankc assets/bank/factory.bank assets/factory.csv assets/trims.txt and build again";
    }

    // Unset, or text that atoi cannot read, reaches workerCount as 0.
    const char* jobs = std::getenv("VESK_JOBS");
    loaded.threads = workerCount(jobs != nullptr ? std::atoi(jobs) : 0);
    const auto started = std::chrono::steady_clock::now();
    loaded.bank.profiles = measurePrograms(programs, PlaySpec {}, loaded.threads);
    loaded.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Program 0 exists here because an empty source returned earlier.
    loaded.bank.reference = loaded.bank.profiles[0].chordLufs;
    loaded.bank.programs = std::move(programs);
    return loaded;
}
} // namespace

const Loaded& factoryBank()
{
    // Initialised on the first call, so runs that skip the bank tests pay nothing.
    static const Loaded loaded = load();
    return loaded;
}
} // namespace BankTest
