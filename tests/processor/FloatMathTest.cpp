#include "dsp/FloatMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
float fromBits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The largest |f(x) - reference(x)| over the floats from lo to hi (both positive) taken
// every stride-th bit pattern, and over every float within 2048 of each edge (the ends
// of the polynomials' ranges, where the errors gather); the x where it is.
struct Worst
{
    double error = 0.0;
    float at = 0.0f;
};

Worst worstError(const std::function<float(float)>& f, double (*reference)(double), float lo, float hi, uint32_t stride,
                 std::initializer_list<float> edges)
{
    Worst w;
    const auto check = [&](float x) {
        if (! (x >= lo && x <= hi))
            return;
        const double e = std::fabs((double) f(x) - reference((double) x));
        if (! (e <= w.error))
        {
            w.error = e;
            w.at = x;
        }
    };
    for (uint32_t b = bitsOf(lo); b <= bitsOf(hi); b += stride)
        check(fromBits(b));
    for (float edge : edges)
        for (int k = -2048; k <= 2048; ++k)
            check(fromBits((uint32_t) ((int64_t) bitsOf(edge) + k)));
    return w;
}

// The stated maximum errors (FloatMath.h, measured there over every float of the range).
TEST(FloatMath, WithinTheStatedErrorOfTheDoublePrecisionFunctions)
{
    constexpr double pi = 3.14159265358979323846;
    struct Case
    {
        const char* what;
        std::function<float(float)> f;
        double (*reference)(double);
        float lo, hi;
        double bound;
        std::initializer_list<float> edges;
    };
    const Case cases[] {
        { "sinTurn", [](float a) { return Vesk::sinTurn(a); }, [](double a) { return std::sin(a); }, 0.0f,
          6.2831855f, 7.0e-8,
          { (float) (0.25 * pi), (float) (0.75 * pi), (float) (1.25 * pi), (float) (1.75 * pi), (float) pi,
            (float) (2.0 * pi) } },
        { "tanhFloat", [](float x) { return Vesk::tanhFloat(x); }, [](double x) { return std::tanh(x); },
          std::numeric_limits<float>::min(), 12.0f, 8.0e-8, { 0.625f, 9.1f, 0.34657359f /* ln 2 / 2 */ } },
    };
    for (const Case& c : cases)
    {
        const Worst w = worstError(c.f, c.reference, c.lo, c.hi, 97, c.edges);
        EXPECT_LE(w.error, c.bound) << c.what << " at " << w.at;
    }
}

// The sign of sinTurn is that of sinOf, which the vibrato of no depth reads without the
// sine: + below float(pi), - from it to the largest angle a phase gives, 2 pi (1 - 2^-24)
// rounded (sinTurn(0) is +0).
TEST(FloatMath, SineSignsFollowTheHalfTurn)
{
    const float piF = 3.14159265358979323846f;
    const float top = 6.2831850f;
    for (float a : { 0.0f, 1e-30f, 1e-7f, 1.0f, std::nextafter(piF, 0.0f), piF, std::nextafter(piF, 7.0f), 4.0f,
                     std::nextafter(top, 0.0f), top })
        EXPECT_EQ(std::signbit(Vesk::sinTurn(a)), a >= piF) << a;
    for (uint32_t b = 0; b <= bitsOf(top); b += 4099)
    {
        const float a = fromBits(b);
        ASSERT_EQ(std::signbit(Vesk::sinTurn(a)), a >= piF) << a;
    }
}

TEST(FloatMath, TanhIsOddFlatAtTheTopAndKeepsNaN)
{
    for (float x : { 1e-20f, 0.1f, 0.624f, 0.625f, 1.0f, 3.0f, 9.0f, 9.1f, 50.0f })
        EXPECT_EQ(Vesk::tanhFloat(-x), -Vesk::tanhFloat(x)) << x;
    EXPECT_EQ(Vesk::tanhFloat(9.1f), 1.0f);
    EXPECT_EQ(Vesk::tanhFloat(-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE(std::isnan(Vesk::tanhFloat(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_LT(Vesk::tanhFloat(9.0f), 1.0f);
}
} // namespace
