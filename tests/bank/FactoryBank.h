#pragma once

// The factory bank as the processor ships it (values and trims from the embedded assets),
// with what only the source says (audition phrase, description), measured once per process
// on every core (VESK_JOBS sets the number of threads).
#include "Promises.h"

#include <string>

namespace BankTest
{
struct Loaded
{
    Vesk::Bank::Bank bank;
    std::string mismatch; // empty when the source and the assets hold the same programs
    double seconds = 0.0;
    int threads = 0;
};

const Loaded& factoryBank();
} // namespace BankTest
