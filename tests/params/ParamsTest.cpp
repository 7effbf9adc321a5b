#include "params/Params.h"

#include <gtest/gtest.h>

TEST(Params, placeholder_builds) { EXPECT_EQ(Vesk::require("Osc1PhaseWidth"), 0); }
