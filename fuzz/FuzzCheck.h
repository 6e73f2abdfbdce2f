// What a fuzz target asserts: a broken promise aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdlib>

namespace qvfuzz
{

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace qvfuzz
