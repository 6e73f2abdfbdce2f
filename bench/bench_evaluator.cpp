// Formula evaluation: filling a 4096-value sample from a formula in x, with our Evaluator beside
// muparser. Ours twice: the fill as the modules run it (the formula compiled once, the program run
// per value) and the text read again for every value (SetValue + Evaluate per value, the fill
// before the compiled form); muparser twice: its compiled form (SetExpr once, Eval per value) and
// parsing afresh for every value (SetExpr + Eval per value).
// Run: build-eval-bench/bin/qv_bench --benchmark_filter=Formula

#include "Evaluator.h"
#include "FormulaFill.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int kLength = 4096;

// Both parsers read these the same way (no "^", no sign before a power, no exponent notation).
const char* const kShort = "sin(x*pi2)*a+b";
const char* const kNested = "max(min(sin(x*pi2*3)*a + cos(x*pi2)*b, 1), -1) * abs(sgn(x-0.5))";

double muSgn(double v)
{
    return v < 0 ? -1.0 : 1.0;
}

// muparser with the same names as the formula modules give the Evaluator. Its numbers are
// doubles; x takes the same float-rounded grid values as in fillFormulaSample.
struct MuSetup
{
    explicit MuSetup(const char* formula)
    {
        parser.DefineVar("x", &x);
        parser.DefineVar("a", &a);
        parser.DefineVar("b", &b);
        parser.DefineConst("pi2", 6.283185307179586);
        parser.DefineFun("sgn", muSgn);
        parser.SetExpr(formula);
    }
    mu::Parser parser;
    double x = 0.0, a = 0.5, b = 0.25;
};

// Fills `out` the way fillFormulaSample does; `eval` computes one value with the parser's x set.
template <typename Eval> void muFill(MuSetup& mu, std::vector<float>& out, Eval&& eval)
{
    const double step = 1.0 / kLength;
    double x = 0.0;
    for (int i = 0; i < kLength; ++i)
    {
        mu.x = static_cast<float>(x);
        out[static_cast<size_t>(i)] = qv::clampSample(static_cast<float>(eval()));
        x = (i == 0) ? step : x + step;
    }
}

// The same sample from both parsers, or the comparison is void.
bool agrees(const char* formula, const std::vector<float>& mu)
{
    Evaluator ev;
    ev.SetValue("a", 0.5f);
    ev.SetValue("b", 0.25f);
    std::vector<float> ours;
    if (qv::fillFormulaSample(ev, formula, kLength, ours) != 0 || ours.size() != mu.size())
        return false;
    for (size_t i = 0; i < ours.size(); ++i)
        if (std::fabs(ours[i] - mu[i]) > 1e-5f)
            return false;
    return true;
}

// The fill's loop with the text read for every value.
void textEveryValue(Evaluator& ev, const char* formula, std::vector<float>& out)
{
    const double step = 1.0 / kLength;
    double x = 0.0;
    float value = 0.0f;
    int assigned = 0;
    for (int i = 0; i < kLength; ++i)
    {
        ev.SetValue("x", static_cast<float>(x));
        ev.Evaluate(formula, &value, &assigned);
        out[static_cast<size_t>(i)] = qv::clampSample(value);
        x = (i == 0) ? step : x + step;
    }
}

void BM_Formula_QvTextEveryValue(benchmark::State& state, const char* formula)
{
    Evaluator ev;
    ev.SetValue("a", 0.5f);
    ev.SetValue("b", 0.25f);
    std::vector<float> out(kLength), fill;
    textEveryValue(ev, formula, out);
    // The compiled fill must give these values bit for bit.
    if (qv::fillFormulaSample(ev, formula, kLength, fill) != 0 ||
        std::memcmp(fill.data(), out.data(), sizeof(float) * kLength) != 0)
        state.SkipWithError("the compiled fill differs from reading the text every value");
    for (auto _ : state)
    {
        textEveryValue(ev, formula, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLength);
}

void BM_Formula_QvEvaluate(benchmark::State& state, const char* formula)
{
    Evaluator ev;
    ev.SetValue("a", 0.5f);
    ev.SetValue("b", 0.25f);
    const std::string text = formula;
    std::vector<float> out;
    out.reserve(kLength);
    for (auto _ : state)
    {
        qv::fillFormulaSample(ev, text, kLength, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLength);
}

void BM_Formula_MuparserCompiled(benchmark::State& state, const char* formula)
{
    MuSetup mu(formula);
    std::vector<float> out(kLength);
    muFill(mu, out, [&] { return mu.parser.Eval(); });
    if (!agrees(formula, out))
        state.SkipWithError("muparser and Evaluator disagree");
    for (auto _ : state)
    {
        muFill(mu, out, [&] { return mu.parser.Eval(); });
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLength);
}

// A real parse for every value: SetExpr discards the compiled form, and the text alternates
// between the formula and the formula with a trailing blank, so that no cache keyed by the text
// (none exists in muparser 2.3; measured the same as setting one text every time) could help.
void BM_Formula_MuparserReparse(benchmark::State& state, const char* formula)
{
    MuSetup mu(formula);
    const std::string texts[2] = {formula, std::string(formula) + " "};
    std::vector<float> out(kLength);
    int turn = 0;
    auto parseAndEval = [&]
    {
        mu.parser.SetExpr(texts[turn]);
        turn ^= 1;
        return mu.parser.Eval();
    };
    muFill(mu, out, parseAndEval);
    if (!agrees(formula, out))
        state.SkipWithError("muparser and Evaluator disagree");
    for (auto _ : state)
    {
        muFill(mu, out, parseAndEval);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLength);
}

} // namespace

BENCHMARK_CAPTURE(BM_Formula_QvEvaluate, short, kShort)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Formula_QvTextEveryValue, short, kShort)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Formula_MuparserCompiled, short, kShort)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Formula_MuparserReparse, short, kShort)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Formula_QvEvaluate, nested, kNested)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Formula_QvTextEveryValue, nested, kNested)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Formula_MuparserCompiled, nested, kNested)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Formula_MuparserReparse, nested, kNested)->Unit(benchmark::kMicrosecond);
