#include "dsp/FastTan.h"
#include "support/FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// |a - tan x| / tan x against the long double tan.
double relativeError(float a, float x)
{
    const long double exact = tanl((long double) x);
    return exact == 0.0L ? (a == 0.0f ? 0.0 : 1.0) : (double) fabsl(((long double) a - exact) / exact);
}
} // namespace

TEST(FastTan, WithinHalfAUnitInTheLastPlaceOverTheRange)
{
    // Every 389th float from 0 to 1.5 (the tiny ones, the prewarped gains of every filter
    // frequency at every rate, and the top where cos is small), and the range's ends.
    const uint32_t top = bitsOf(1.5f);
    double worst = 0.0;
    for (uint32_t b = 0; b <= top; b += 389)
        worst = std::max(worst, relativeError(Vesk::tanPrewarp(floatOf(b)), floatOf(b)));
    for (float x : { 0.0f, 1.4137167f, std::nextafter(1.5f, 0.0f), 1.5f })
        worst = std::max(worst, relativeError(Vesk::tanPrewarp(x), x));
    EXPECT_LE(worst, 6.0e-8);
    EXPECT_GT(worst, 0.0); // the sweep did reach rounded results
}

TEST(FastTan, AgreesWithTheLibraryWithinOneUnitAndOutsideTheRangeIsTheLibrary)
{
    struct Case
    {
        const char* what;
        float x;
        bool library; // outside the range: the library's tan itself
    };
    const Case cases[] = {
        { "zero", 0.0f, false },
        { "10 Hz at 192 kHz", (float) (M_PI * 10.0 / 192000.0), false },
        { "1 kHz at 44.1 kHz", (float) (M_PI * 1000.0 / 44100.0), false },
        { "0.45 of the rate", (float) (M_PI * 0.45), false },
        { "the top of the range", 1.5f, false },
        { "just above the range", std::nextafter(1.5f, 2.0f), true },
        { "negative", -0.25f, true },
        { "minus zero", -0.0f, true },
        { "beyond pi / 2", 2.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const float fast = Vesk::tanPrewarp(c.x), lib = std::tan(c.x);
        if (c.library)
            EXPECT_EQ(bitsOf(fast), bitsOf(lib));
        else
            EXPECT_LE(std::abs((int64_t) bitsOf(fast) - (int64_t) bitsOf(lib)), 1);
    }
    EXPECT_TRUE(std::isnan(Vesk::tanPrewarp(std::nanf(""))));
    EXPECT_TRUE(std::isnan(Vesk::tanPrewarp(INFINITY)));
}

TEST(FastTan, AllpassCoefficientWithinHalfAUnitInTheLastPlace)
{
    // (tan x - 1) / (tan x + 1) against the long double one, over every 389th float from 0
    // to 1.5 (20 Hz at 192 kHz up to 0.45 of the rate and beyond) and the range's ends;
    // outside the range the float formula through the library's tan.
    const uint32_t top = bitsOf(1.5f);
    double worst = 0.0;
    auto check = [&worst](float x) {
        const long double t = tanl((long double) x);
        const long double exact = (t - 1.0L) / (t + 1.0L);
        const float a = Vesk::allpassOfPrewarp(x);
        const float rounded = (float) exact;
        const double ulp = (double) (std::nextafter(std::fabs(rounded), 2.0f) - std::fabs(rounded));
        worst = std::max(worst, (double) fabsl((long double) a - exact) / ulp);
    };
    for (uint32_t b = 0; b <= top; b += 389)
        check(floatOf(b));
    for (float x : { 0.0f, 1.4137167f, std::nextafter(1.5f, 0.0f), 1.5f })
        check(x);
    EXPECT_LE(worst, 0.5);
    EXPECT_GT(worst, 0.0);
    EXPECT_EQ(Vesk::allpassOfPrewarp(0.0f), -1.0f);
    for (float x : { 2.0f, -0.25f })
    {
        const float g = std::tan(x);
        EXPECT_EQ(bitsOf(Vesk::allpassOfPrewarp(x)), bitsOf((g - 1.0f) / (g + 1.0f))) << x;
    }
    EXPECT_TRUE(std::isnan(Vesk::allpassOfPrewarp(std::nanf(""))));
}
