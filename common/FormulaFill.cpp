/*
 * Renders a formula by setting x and evaluating the same text once per frame; frame 0 doubles as
 * the error check, made before the output is sized.
 */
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

    const char* text = formula.c_str();
    float value = 0.0f;
    int assigned = 0;
    ev.SetValue("x", 0.0f);
    const int rc = ev.Evaluate(text, &value, &assigned);
    if (rc != 0)
        return rc;

    out.resize(static_cast<size_t>(length));
    out[0] = clampSample(value);
    const double step = 1.0 / length;
    // Frame 0 is already written; with length 4 the loop uses 0.25, 0.5 and 0.75.
    double x = step;
    for (int i = 1; i < length; ++i)
    {
        ev.SetValue("x", static_cast<float>(x));
        ev.Evaluate(text, &value, &assigned); // an error leaves value 0
        out[static_cast<size_t>(i)] = clampSample(value);
        x = x + step;
    }
    return 0;
}

} // namespace qv
