// Formula text is outside input: any bytes must evaluate to a code from 0 to 8 without reading or
// writing out of bounds. The input is split at NUL bytes into several expressions evaluated in turn
// on one evaluator, so that assignments made by one reach the next (a full table, freed slots,
// hidden constants).

#include "Evaluator.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

constexpr size_t kMaxInput = 2048; // enough to cross the 511-character limit a few times

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char text[kMaxInput + 1];
    const size_t n = size < kMaxInput ? size : kMaxInput;
    std::memcpy(text, data, n);
    text[n] = 0;

    Evaluator ev;
    ev.SetValue("x", 0.25f);
    ev.SetValue("a", 0.5f);
    ev.SetValue("b", -1.0f);
    for (int i = 0; i < 44; ++i) // 47 of the 50 slots in use
        ev.SetValue(("v" + std::to_string(i)).c_str(), static_cast<float>(i));

    for (size_t start = 0; start <= n;)
    {
        const char* expr = text + start;
        const size_t len = std::strlen(expr);
        float value = 123.0f;
        int assigned = 7;
        const int rc = ev.Evaluate(expr, &value, &assigned);
        check(rc >= 0 && rc <= 8);
        if (rc == 0)
            check(assigned == 0 || assigned == 1);
        else
            check(assigned == 7 && value == 0.0f && !std::signbit(value));
        if (len > static_cast<size_t>(Evaluator::kMaxExpression))
            check(rc == Evaluator::kErrorSyntax);
        start += len + 1;
    }
    return 0;
}
