#include "FormulaFill.h"

namespace qv
{

float clampSample(float v)
{
    // NaN alone differs from itself, and it would pass both range tests below.
    if (v != v)
        return 0.0f;
    if (v < -1.0f)
        return -1.0f;
    if (v > 1.0f)
        return 1.0f;
    return v;
}

int fillFormulaSample(Evaluator& ev, const std::string& formula, int length,
                      std::vector<float>& out)
{
    out.clear();
    if (formula.empty())
        return Evaluator::kErrorEmpty;
    if (length <= 0)
        return 0;

    // Read once, run per value: the same values, codes and variable changes as evaluating the
    // text each time.
    Evaluator::Program program;
    ev.Compile(formula.c_str(), program);
    Evaluator::VariableRef xVar("x");
    float value = 0.0f;
    int assigned = 0;
    ev.SetValue(xVar, 0.0f);
    const int rc = ev.Run(program, &value, &assigned);
    if (rc != 0)
        return rc;

    out.resize(static_cast<size_t>(length));
    out[0] = clampSample(value);
    const double step = 1.0 / length;
    double x = step;
    for (int i = 1; i < length; ++i)
    {
        ev.SetValue(xVar, static_cast<float>(x));
        ev.Run(program, &value, &assigned); // an error leaves value 0
        out[static_cast<size_t>(i)] = clampSample(value);
        x = x + step;
    }
    return 0;
}

} // namespace qv
