// fillFormulaSample and clampSample: the x grid, clamping, the empty sample on an error at x = 0,
// and variables that carry over between values and between calls.

#include "FloatBits.h"
#include "FormulaFill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using qvtest::floatBits;

// x for each index as the fill defines it: a double step of 1/N, accumulated in double, each value
// rounded to float.
std::vector<float> grid(int n)
{
    std::vector<float> xs(static_cast<size_t>(n));
    const double step = 1.0 / n;
    double x = step;
    xs[0] = 0.0f;
    for (int i = 1; i < n; ++i)
    {
        xs[static_cast<size_t>(i)] = static_cast<float>(x);
        x = x + step;
    }
    return xs;
}

void expectBits(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(floatBits(got[i]), floatBits(want[i]))
            << "index " << i << ": " << got[i] << " vs " << want[i];
}

class FormulaFill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ev.SetValue("a", 0.5f);
        ev.SetValue("b", 0.25f);
    }
    int fill(const std::string& formula, int length)
    {
        return qv::fillFormulaSample(ev, formula, length, out);
    }

    Evaluator ev;
    std::vector<float> out;
};

TEST(ClampSample, Rules)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float in, out;
    } cases[] = {
        {nan, 0.0f},    {-nan, 0.0f},   {inf, 1.0f},
        {-inf, -1.0f},  {1.5f, 1.0f},   {-1.5f, -1.0f},
        {1.0f, 1.0f},   {-1.0f, -1.0f}, {std::nextafter(1.0f, 2.0f), 1.0f},
        {0.25f, 0.25f}, {-0.0f, -0.0f}, {1e-40f, 1e-40f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(floatBits(qv::clampSample(c.in)), floatBits(c.out)) << c.in;
}

TEST_F(FormulaFill, XRunsOverZeroToOneExcludingOne)
{
    for (int n : {1, 3, 10, 1000, 4097})
    {
        SCOPED_TRACE(n);
        ASSERT_EQ(fill("x", n), 0);
        expectBits(out, grid(n));
        EXPECT_LT(out.back(), 1.0f);
        float x = -1.0f; // the variable keeps the last x
        ASSERT_EQ(ev.GetValue("x", &x), 1);
        EXPECT_EQ(floatBits(x), floatBits(grid(n).back()));
    }
    ASSERT_EQ(fill("x", 10), 0);
    EXPECT_EQ(out[1], 0.1f);
    EXPECT_EQ(out[9], 0.9f);
}

TEST_F(FormulaFill, ValuesAndClamping)
{
    const std::vector<float> x8 = grid(8);
    std::vector<float> sqrtWant;
    for (float x : x8)
        sqrtWant.push_back(x < 0.5f ? 0.0f : std::sqrt(x - 0.5f));

    const struct
    {
        const char* formula;
        int length;
        std::vector<float> want;
    } cases[] = {
        {"2 * x - 1", 4, {-1.0f, -0.5f, 0.0f, 0.5f}},
        {"a * x", 4, {0.0f, 0.125f, 0.25f, 0.375f}},
        {"1/x", 5, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}}, // +inf at 0, all above 1
        {"-1/x", 3, {-1.0f, -1.0f, -1.0f}},         // -inf at 0
        {"x*8 - 4", 4, {-1.0f, -1.0f, 0.0f, 1.0f}}, // beyond the range on both sides
        {"sqrt(-1)", 3, {0.0f, 0.0f, 0.0f}},        // NaN everywhere
        {"sqrt(x - 0.5)", 8, sqrtWant},             // NaN below 0.5
        {"b - x", 2, {0.25f, -0.25f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.formula);
        ASSERT_EQ(fill(c.formula, c.length), 0);
        expectBits(out, c.want);
    }
}

TEST_F(FormulaFill, ErrorAtXZeroGivesTheEmptySample)
{
    const struct
    {
        const char* formula;
        int code;
    } cases[] = {
        {"q * x", 3}, {"x +", 1}, {"(x", 2}, {"foo(x)", 5}, {"pow(x)", 6}, {"sin()", 7}, {"   ", 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.formula);
        ASSERT_EQ(fill("x", 16), 0);
        ASSERT_EQ(out.size(), 16u);
        EXPECT_EQ(fill(c.formula, 16), c.code); // replaces the previous sample
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(FormulaFill, NothingToEvaluate)
{
    ASSERT_EQ(fill("x", 8), 0);
    EXPECT_EQ(fill("", 8), Evaluator::kErrorEmpty);
    EXPECT_TRUE(out.empty());
    for (int n : {0, -1, -4096})
    {
        ASSERT_EQ(fill("x", 8), 0);
        EXPECT_EQ(fill("k = 1", n), 0);
        EXPECT_TRUE(out.empty());
    }
    float k;
    EXPECT_EQ(ev.GetValue("k", &k), 0); // not even evaluated once
}

TEST_F(FormulaFill, LaterErrorsGiveZero)
{
    // The first evaluation frees k (the text ends after "k="), so every later one fails on k.
    ev.SetValue("k", 0.75f);
    ASSERT_EQ(fill("k + x + max(0, k=", 4), 0);
    expectBits(out, {0.75f, 0.0f, 0.0f, 0.0f});
}

TEST_F(FormulaFill, AssignmentsCarryToTheNextValueAndTheNextCall)
{
    ev.SetValue("c", 0.0f);
    ASSERT_EQ(fill("c = c + 0.25", 6), 0);
    expectBits(out, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f}); // 1.25 and 1.5 clamp
    float c = 0;
    ASSERT_EQ(ev.GetValue("c", &c), 1);
    EXPECT_EQ(c, 1.5f);

    ev.SetValue("c", -2.0f);
    ASSERT_EQ(fill("c = c + 0.25", 3), 0);
    expectBits(out, {-1.0f, -1.0f, -1.0f});
    ASSERT_EQ(fill("c = c + 0.25", 3), 0); // continues from -1.25
    expectBits(out, {-1.0f, -0.75f, -0.5f});

    ev.SetValue("a", 1.0f); // a and b stay as set until set again
    ASSERT_EQ(fill("a * x + b", 2), 0);
    expectBits(out, {0.25f, 0.75f});
}

TEST_F(FormulaFill, RefillOfTheSameLengthKeepsTheBuffer)
{
    ASSERT_EQ(fill("sin(x * pi2)", 4096), 0);
    const float* data = out.data();
    const size_t capacity = out.capacity();
    ASSERT_EQ(fill("q", 4096), 3); // an empty sample in between
    ASSERT_EQ(fill("cos(x * pi2)", 4096), 0);
    EXPECT_EQ(out.data(), data);
    EXPECT_EQ(out.capacity(), capacity);
    EXPECT_EQ(out[0], 1.0f);
}

// The fill reads the formula once and runs it per value; evaluating the text for every value, as
// written out here, must give the same code, the same values bit for bit, the same variables and
// the same draws of "rnd". The formulas change the table under the fill: they free or assign "x",
// create variables, hide a constant, fail later on, or find the table full.
TEST(FormulaFillCompiled, TheSameAsEvaluatingTheTextForEveryValue)
{
    const char* const formulas[] = {
        "sin(x*pi2)*a+b",
        "max(min(sin(x*pi2*3)*a + cos(x*pi2)*b, 1), -1) * abs(sgn(x-0.5))",
        "x=",
        "x = x * 2 - 1",
        "y = x - 0.5",
        "(y = x) * (x = y + 0.25) + x",
        "rnd(-1, 1) * x",
        "c = c + x",
        "k + x + max(0, k=",
        "pi = x * 4",
        "pi * x",
        "x + q",
        "(0/0) + -(0/0)",
        "x +",
        "2 #",
    };
    const auto setUp = [](Evaluator& ev, int filled)
    {
        ev.SetValue("a", 0.5f);
        ev.SetValue("b", 0.25f);
        ev.SetValue("c", 0.125f);
        ev.SetValue("k", 0.75f);
        for (int i = 0; i < filled; ++i)
            ev.SetValue(("v" + std::to_string(i)).c_str(), static_cast<float>(i));
    };
    for (int filled : {0, 45, 46})
        for (const char* formula : formulas)
        {
            SCOPED_TRACE(std::string(formula) + ", other variables: " + std::to_string(filled));
            const int n = 257;
            Evaluator text, compiled;
            setUp(text, filled);
            setUp(compiled, filled);

            std::srand(77);
            std::vector<float> want;
            int wantCode = 0;
            {
                float value = 0.0f;
                int assigned = 0;
                text.SetValue("x", 0.0f);
                wantCode = text.Evaluate(formula, &value, &assigned);
                if (wantCode == 0)
                {
                    want.push_back(qv::clampSample(value));
                    const double step = 1.0 / n;
                    double x = step;
                    for (int i = 1; i < n; ++i)
                    {
                        text.SetValue("x", static_cast<float>(x));
                        text.Evaluate(formula, &value, &assigned);
                        want.push_back(qv::clampSample(value));
                        x = x + step;
                    }
                }
            }
            const int nextWant = std::rand();

            std::srand(77);
            std::vector<float> got;
            EXPECT_EQ(qv::fillFormulaSample(compiled, formula, n, got), wantCode);
            EXPECT_EQ(std::rand(), nextWant);
            expectBits(got, want);
            EXPECT_TRUE(compiled.SameVariables(text));
        }
}

} // namespace
