// The factory bank keeps its promises: every program rendered at 48 kHz with a fixed seed
// through the render tool's loop, measured, and held to the numbers of Promises.h.
#include "FactoryBank.h"

#include "BankDocs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Vesk::Bank;

namespace
{
void expectNoFaults(Faults (*check)(const Vesk::Bank::Bank&))
{
    const auto& loaded = BankTest::factoryBank();
    ASSERT_EQ(loaded.mismatch, "");
    const auto faults = check(loaded.bank);
    // The first faults in full; a bank of copies would otherwise print thousands of pairs.
    constexpr size_t shown = 40;
    std::string all;
    for (size_t i = 0; i < faults.size() && i < shown; ++i)
        all += "\n  " + faults[i];
    if (faults.size() > shown)
        all += "\n  ... and " + std::to_string(faults.size() - shown) + " more";
    EXPECT_TRUE(faults.empty()) << faults.size() << " fault(s):" << all;
}
} // namespace

TEST(FactoryBank, sourceAndAssetsHoldTheSamePrograms)
{
    const auto& loaded = BankTest::factoryBank();
    EXPECT_EQ(loaded.mismatch, "");
    // Measuring time, for the record (not a limit).
    std::printf("measured %zu programs in %.1f s on %d threads\n", loaded.bank.programs.size(), loaded.seconds, loaded.threads);
}

TEST(FactoryBank, programZeroIsTheReference)
{
    const auto& loaded = BankTest::factoryBank();
    ASSERT_FALSE(loaded.bank.programs.empty());
    const auto& p0 = loaded.bank.programs[0];
    EXPECT_EQ(p0.name, "LAYER FM Piano + Pad H");
    EXPECT_FLOAT_EQ(p0.patch.trim, 0.362f);
    EXPECT_EQ(p0.phrase, "chord");
    // About -20 LUFS on the chord, where well-levelled instruments sit.
    EXPECT_NEAR(loaded.bank.reference, -20.0, 0.5);
}

TEST(FactoryBank, namesAreCategoryAndName) { expectNoFaults(checkNames); }
TEST(FactoryBank, categoriesSitTogetherAtLeastTenNoneOverTwenty) { expectNoFaults(checkCategories); }
TEST(FactoryBank, eachEngineAloneAndBothInThirtyPrograms) { expectNoFaults(checkEngines); }
TEST(FactoryBank, everyProgramPlaysAtProgramZerosLoudness) { expectNoFaults(checkLevels); }
TEST(FactoryBank, truePeakAndSaturationStayLow) { expectNoFaults(checkPeaks); }
TEST(FactoryBank, tailsEndWithinEightSeconds) { expectNoFaults(checkTails); }
TEST(FactoryBank, noTwoProgramsAlike) { expectNoFaults(checkDistinct); }
TEST(FactoryBank, categoriesKeepTheirPromises) { expectNoFaults(checkCategoryPromises); }

namespace
{
// The listing without what is measured (the loudness cells and the reference figure), which
// may differ in its last digit between processors; the rest must match exactly.
std::string withoutMeasuredFigures(const std::string& listing)
{
    std::istringstream in(listing);
    std::string line, out;
    while (std::getline(in, line))
    {
        if (line.find("LUFS (ITU-R") != std::string::npos)
            continue;
        if (std::count(line.begin(), line.end(), '|') == 9 && line.rfind("| ", 0) == 0)
        {
            // | # | name | category | engines | phrase | LUFS | trim | sound |
            size_t at = 0;
            for (int bar = 0; bar < 5; ++bar)
                at = line.find('|', at + 1);
            line.erase(at, line.find('|', at + 1) - at);
        }
        out += line + "\n";
    }
    return out;
}
} // namespace

TEST(FactoryBank, listingIsWhatTheBankGives)
{
    const auto& loaded = BankTest::factoryBank();
    ASSERT_EQ(loaded.mismatch, "");
    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/docs/factory-bank.md", std::ios::binary);
    std::stringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(withoutMeasuredFigures(committed.str()), withoutMeasuredFigures(listingMarkdown(loaded.bank)))
        << "docs/factory-bank.md is stale: run vesk-level --docs docs";
}
