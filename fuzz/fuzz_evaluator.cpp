// Formula text is outside input: any bytes must evaluate to a code from 0 to 8 without reading or
// writing out of bounds. The input is split at NUL bytes into several expressions evaluated in turn
// on one evaluator, so that assignments made by one reach the next (a full table, freed slots,
// hidden constants). Each expression is also compiled on a twin evaluator and run twice, beside
// two readings of the text: code, value bits, flag, the whole variable table and the number of
// "rnd" draws must agree, or the target aborts.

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

    Evaluator ev, twin;
    for (Evaluator* e : {&ev, &twin})
    {
        e->SetValue("x", 0.25f);
        e->SetValue("a", 0.5f);
        e->SetValue("b", -1.0f);
        for (int i = 0; i < 44; ++i) // 47 of the 50 slots in use
            e->SetValue(("v" + std::to_string(i)).c_str(), static_cast<float>(i));
    }
    Evaluator::Program program;

    unsigned seed = 1;
    for (size_t start = 0; start <= n;)
    {
        const char* expr = text + start;
        const size_t len = std::strlen(expr);
        twin.Compile(expr, program);
        for (int pass = 0; pass < 2; ++pass, ++seed)
        {
            std::srand(seed);
            float value = 123.0f;
            int assigned = 7;
            const int rc = ev.Evaluate(expr, &value, &assigned);
            const int nextDraw = std::rand();
            check(rc >= 0 && rc <= 8);
            if (rc == 0)
                check(assigned == 0 || assigned == 1);
            else
                check(assigned == 7 && value == 0.0f && !std::signbit(value));
            if (len > static_cast<size_t>(Evaluator::kMaxExpression))
                check(rc == Evaluator::kErrorSyntax);

            std::srand(seed);
            float compiledValue = 123.0f;
            int compiledAssigned = 7;
            check(twin.Run(program, &compiledValue, &compiledAssigned) == rc);
            check(std::rand() == nextDraw);
            check(std::memcmp(&compiledValue, &value, sizeof value) == 0);
            check(compiledAssigned == assigned);
            check(twin.SameVariables(ev));
        }
        start += len + 1;
    }
    return 0;
}
