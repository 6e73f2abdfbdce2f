// Evaluator: grammar and its quirks, error codes, numbers, built-in functions (bit for bit against
// the same single-precision library call or an independent transcription of the polynomials),
// the variable table, the length limits and independence from the process locale.

#include "Evaluator.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{

using qvtest::floatBits;

// Keeps the compiler from folding a library call on a constant at build time (possibly rounded
// differently from the run-time library the evaluator calls).
float opaque(float v)
{
    // A volatile object has to be read at run time, so the optimiser cannot treat the result as a
    // known constant.
    volatile float t = v;
    return t;
}

constexpr double kTwoPi = 6.283185307179586;
constexpr int kNotWritten = 7; // the assignment flag's value before Evaluate; errors leave it

// Everything a single Evaluate call hands back, kept together so that tests can compare the three
// parts.
struct Outcome
{
    int code;
    float value;
    int flag;
};

Outcome run(Evaluator& ev, const char* expr)
{
    // Starts from values that the expected results do not use, so an output left unwritten shows.
    // On an error the tables expect a value of 0, which Evaluate must store itself, but a flag
    // still at kNotWritten.
    Outcome o{-1, -123.0f, kNotWritten};
    o.code = ev.Evaluate(expr, &o.value, &o.flag);
    return o;
}

// Makes control characters and bytes above ASCII visible in test output: a line feed followed by 1
// comes out as \x0a1.
std::string printable(const std::string& s)
{
    std::string out;
    // Taken as unsigned, because a byte such as 0x80 could otherwise be negative and print with
    // extra leading f digits.
    for (unsigned char c : s)
    {
        if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// ---- the grammar: one table of expressions on an evaluator with a = 0.5 and b = 0.25 ----

struct GrammarCase
{
    const char* expr;
    int code;
    float value; // compared bit for bit; 0 (positive) for every error
    int flag;    // assignment flag; kNotWritten for every error
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter;
// without it a failing case would be printed as raw bytes.
void PrintTo(const GrammarCase& c, std::ostream* os)
{
    *os << '"' << printable(c.expr) << '"';
}

// Has to stay above the tables that use it: objects in one source file are initialised in order,
// and a table built earlier would copy a zero.
const float kNaN = opaque(0.0f) / opaque(0.0f); // the run-time default NaN, as 0/0 gives it

const GrammarCase kGrammarCases[] = {
    // precedence and associativity
    {"1+2*3", 0, 7.0f, 0},
    {"1 - 2 - 3", 0, -4.0f, 0},
    {"12 / 3 / 2", 0, 2.0f, 0},
    {"2 * 3 ^ 2", 0, 18.0f, 0},
    {"(2 * 3) ^ 2", 0, 36.0f, 0},
    {"2^3*2", 0, 16.0f, 0},
    {"2^0.5", 0, std::pow(opaque(2.0f), opaque(0.5f)), 0},
    {"10 % 3", 0, 1.0f, 0},
    {"-7 % 3", 0, -1.0f, 0},
    {"7 % -3", 0, 1.0f, 0},
    {"5.5 % 2", 0, 1.5f, 0},
    {"a * 4 + b", 0, 2.25f, 0},
    // one "^"; one sign, binding tighter than "^"
    {"2^3^2", 0, 8.0f, 0},
    {"-2^2", 0, 4.0f, 0},
    {"2^-1", 0, 0.5f, 0},
    {"-2^0.5", 0, kNaN, 0},
    {"2 * -3", 0, -6.0f, 0},
    {"2--1", 0, 3.0f, 0},
    {"+3", 0, 3.0f, 0},
    {"-(1+1)", 0, -2.0f, 0},
    {"--1", 1, 0.0f, kNotWritten},
    {"+-1", 1, 0.0f, kNotWritten},
    {"2---1", 1, 0.0f, kNotWritten},
    // negation flips the sign bit
    {"-0", 0, -0.0f, 0},
    {"0*-1", 0, -0.0f, 0},
    {"-0+0", 0, 0.0f, 0},
    // trailing text is ignored once the descent stops
    {"2 3", 0, 2.0f, 0},
    {"2)", 0, 2.0f, 0},
    {"2 3 #", 0, 2.0f, 0},
    {"2 3\n", 0, 2.0f, 0},
    {"3 (4)", 0, 3.0f, 0},
    {"a b", 0, 0.5f, 0},
    {"1,2", 0, 1.0f, 0},
    {"(1))", 0, 1.0f, 0},
    {"1=2", 0, 1.0f, 0},
    // ... but the token after a complete expression is still read
    {"2 #", 1, 0.0f, kNotWritten},
    {"2\n", 1, 0.0f, kNotWritten},
    {"1;2", 1, 0.0f, kNotWritten},
    // tokeniser: blanks are space and tab only; anything else that begins no token is error 1
    {"\t1\t+\t2\t", 0, 3.0f, 0},
    {"\n1", 1, 0.0f, kNotWritten},
    {"1\r", 1, 0.0f, kNotWritten},
    {"1+\n2", 1, 0.0f, kNotWritten},
    {"!", 1, 0.0f, kNotWritten},
    {"[1]", 1, 0.0f, kNotWritten},
    {"2+\xc3\xa9", 1, 0.0f, kNotWritten},
    {"\x80", 1, 0.0f, kNotWritten},
    {"\xff", 1, 0.0f, kNotWritten},
    // operand missing
    {"1 +", 1, 0.0f, kNotWritten},
    {"*2", 1, 0.0f, kNotWritten},
    {"1+*2", 1, 0.0f, kNotWritten},
    {")", 1, 0.0f, kNotWritten},
    {",", 1, 0.0f, kNotWritten},
    {"^2", 1, 0.0f, kNotWritten},
    {"=", 1, 0.0f, kNotWritten},
    {"(", 1, 0.0f, kNotWritten},
    {"2^", 1, 0.0f, kNotWritten},
    // empty text
    {"", 8, 0.0f, kNotWritten},
    {" ", 8, 0.0f, kNotWritten},
    {" \t ", 8, 0.0f, kNotWritten},
    // parentheses
    {"((1))", 0, 1.0f, 0},
    {"()", 7, 0.0f, kNotWritten},
    {"( )", 7, 0.0f, kNotWritten},
    {"(1", 2, 0.0f, kNotWritten},
    {"((1)", 2, 0.0f, kNotWritten},
    {"(1 2)", 2, 0.0f, kNotWritten},
    // numbers: digits "." digits, no exponent, read through double and rounded to float
    {"0.1", 0, 0.1f, 0},
    {"1.5.7", 0, 1.5f, 0},
    {".", 0, 0.0f, 0},
    {"5.", 0, 5.0f, 0},
    {".25", 0, 0.25f, 0},
    {"..5", 0, 0.0f, 0},
    {"007", 0, 7.0f, 0},
    {"16777217", 0, 16777216.0f, 0},
    {"3.14159265358979", 0, 3.14159274f, 0},
    {"0.100000001490116119384765625", 0, 0.1f, 0},
    {"1e3", 0, 1.0f, 0},
    {"1.5e", 0, 1.5f, 0},
    // constants, case
    {"pi", 0, 3.14159274f, 0},
    {"PI2", 0, 6.28318548f, 0},
    {"Pih", 0, 1.57079637f, 0},
    {"E", 0, 2.71828175f, 0},
    {"SIN(PIH)", 0, 1.0f, 0},
    {"Sin(Pi)", 0, std::sin(opaque(3.14159274f)), 0},
    {"A", 0, 0.5f, 0},
    // names
    {"q", 3, 0.0f, kNotWritten},
    {"e3", 3, 0.0f, kNotWritten},
    {"_", 3, 0.0f, kNotWritten},
    {"a + q", 3, 0.0f, kNotWritten},
    // function calls
    {"sin(0.5)", 0, std::sin(opaque(0.5f)), 0},
    {"sin (0.5)", 0, std::sin(opaque(0.5f)), 0},
    {"sin(1)+1", 0, std::sin(opaque(1.0f)) + 1.0f, 0},
    {"pow(2,3)", 0, 8.0f, 0},
    {"sin((1))", 0, std::sin(opaque(1.0f)), 0},
    {"-sin(0.5)", 0, -std::sin(opaque(0.5f)), 0},
    {"foo(1)", 5, 0.0f, kNotWritten},
    {"a(1)", 5, 0.0f, kNotWritten},
    {"foo(", 5, 0.0f, kNotWritten},
    {"sin()", 7, 0.0f, kNotWritten},
    {"sin(,)", 7, 0.0f, kNotWritten},
    {"pow(1,)", 7, 0.0f, kNotWritten},
    {"pow(,1)", 7, 0.0f, kNotWritten},
    {"sin(", 1, 0.0f, kNotWritten},
    {"pow(2)", 6, 0.0f, kNotWritten},
    {"pow(2 3)", 6, 0.0f, kNotWritten},
    {"sin(1,2)", 6, 0.0f, kNotWritten},
    {"pow(2,3,4)", 6, 0.0f, kNotWritten},
    {"sin(1,2,3,4,5)", 6, 0.0f, kNotWritten},
    // the token after the last argument is taken in place of ")"
    {"sin(0.5", 0, std::sin(opaque(0.5f)), 0},
    {"sin(1 2)", 0, std::sin(opaque(1.0f)), 0},
    {"sin(1 2)+5", 0, std::sin(opaque(1.0f)), 0},
    {"pow(2,3", 0, 8.0f, 0},
    {"pow(2, 3 4)", 0, 8.0f, 0},
    {"sin(1]", 1, 0.0f, kNotWritten},
    // assignments
    {"y = 3", 0, 3.0f, 1},
    {"y = 1 + 2", 0, 3.0f, 1},
    {"y=2 3", 0, 2.0f, 1},
    {"y=", 0, 0.0f, 1},
    {"y= \t", 0, 0.0f, 1},
    {"(y = 2) * 3", 0, 6.0f, 0},
    {"max(y = 1, 2)", 0, 2.0f, 0},
    {"1 + (y = 2)", 0, 3.0f, 0},
    {"y = q", 3, 0.0f, kNotWritten},
    {"y == 1", 1, 0.0f, kNotWritten},
    {"(y=)", 1, 0.0f, kNotWritten},
    {"y = (", 1, 0.0f, kNotWritten},
    // domain errors are values, not errors
    {"1/0", 0, INFINITY, 0},
    {"-1/0", 0, -INFINITY, 0},
    {"0/0", 0, kNaN, 0},
    {"sqrt(-1)", 0, std::sqrt(opaque(-1.0f)), 0},
    {"log(0)", 0, -INFINITY, 0},
    {"asin(2)", 0, std::asin(opaque(2.0f)), 0},
    // of two NaNs, + and * keep the left one
    {"(0/0) + -(0/0)", 0, kNaN, 0},
    {"-(0/0) + (0/0)", 0, -kNaN, 0},
    {"(0/0) * -(0/0)", 0, kNaN, 0},
    {"-(0/0) * (0/0)", 0, -kNaN, 0},
};

// Each case gets an evaluator of its own, so a variable assigned by one row cannot be seen by
// another.
class EvaluatorGrammar : public ::testing::TestWithParam<GrammarCase>
{
protected:
    void SetUp() override
    {
        // Both values are exact in binary, so "a * 4 + b" gives exactly 2.25.
        ev.SetValue("a", 0.5f);
        ev.SetValue("b", 0.25f);
    }
    Evaluator ev;
};

TEST_P(EvaluatorGrammar, CodeValueAndFlag)
{
    const GrammarCase& c = GetParam();
    const Outcome o = run(ev, c.expr);
    EXPECT_EQ(o.code, c.code);
    // Comparing bits tells -0 from 0 and lets a NaN match itself; a plain comparison of floats
    // would do neither.
    EXPECT_EQ(floatBits(o.value), floatBits(c.value)) << o.value << " vs " << c.value;
    EXPECT_EQ(o.flag, c.flag);
}

INSTANTIATE_TEST_SUITE_P(Table, EvaluatorGrammar, ::testing::ValuesIn(kGrammarCases));

// ---- built-in functions that map onto the single-precision library ----

struct FunctionCase
{
    const char* expr;
    float value;
};

TEST(EvaluatorFunctions, LibraryFunctionsBitForBit)
{
    const float h = opaque(0.5f);
    // The rows for zeros and NaN fix how the choices are made. sgn gives -1 only for a value below
    // 0, so NaN and -0 give 1. min and max keep the first argument unless the second is strictly
    // smaller or larger, so min(0/0, 1) is NaN but min(1, 0/0) is 1. exp10 and log10 go through
    // exp2 and log2 with a rounded factor, so the library's own log10 would not serve as
    // reference.
    const FunctionCase cases[] = {
        {"sin(0.5)", std::sin(h)},
        {"cos(0.5)", std::cos(h)},
        {"tan(0.5)", std::tan(h)},
        {"asin(0.5)", std::asin(h)},
        {"acos(0.5)", std::acos(h)},
        {"atan(0.5)", std::atan(h)},
        {"sinh(0.5)", std::sinh(h)},
        {"cosh(0.5)", std::cosh(h)},
        {"tanh(0.5)", std::tanh(h)},
        {"exp(0.5)", std::exp(h)},
        {"exp2(0.5)", std::exp2(h)},
        {"log(0.5)", std::log(h)},
        {"ln(0.5)", std::log(h)},
        {"log2(0.5)", std::log2(h)},
        {"pow(1.5, 2.5)", std::pow(opaque(1.5f), opaque(2.5f))},
        {"sqrt(2)", std::sqrt(opaque(2.0f))},
        {"floor(-0.5)", -1.0f},
        {"floor(2.5)", 2.0f},
        {"ceil(-0.5)", -0.0f},
        {"ceil(2.5)", 3.0f},
        {"abs(-2.5)", 2.5f},
        {"abs(-0)", 0.0f},
        {"abs(-(0/0))", std::fabs(kNaN)},
        {"hypot(3, 4)", std::hypot(opaque(3.0f), opaque(4.0f))},
        {"hypot(0.3, 0.7)", std::hypot(opaque(0.3f), opaque(0.7f))},
        {"mod(-7, 3)", -1.0f},
        {"mod(5.5, -2)", 1.5f},
        {"exp10(2)", std::exp2(opaque(2.0f) * 3.321928f)},
        {"exp10(-1.5)", std::exp2(opaque(-1.5f) * 3.321928f)},
        {"log10(1000)", std::log2(opaque(1000.0f)) * 0.30103f},
        {"log10(0.5)", std::log2(h) * 0.30103f},
        {"sgn(-2)", -1.0f},
        {"sgn(3)", 1.0f},
        {"sgn(0)", 1.0f},
        {"sgn(-0)", 1.0f},
        {"sgn(0/0)", 1.0f},
        {"min(2, 1)", 1.0f},
        {"min(1, 2)", 1.0f},
        {"min(0/0, 1)", kNaN},
        {"min(1, 0/0)", 1.0f},
        {"min(0, -0)", 0.0f},
        {"max(1, 2)", 2.0f},
        {"max(2, 1)", 2.0f},
        {"max(0/0, 1)", kNaN},
        {"max(1, 0/0)", 1.0f},
        {"max(-0, 0)", -0.0f},
    };
    // One evaluator can serve all rows, because none of them assigns a variable.
    Evaluator ev;
    for (const FunctionCase& c : cases)
    {
        SCOPED_TRACE(c.expr);
        const Outcome o = run(ev, c.expr);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(floatBits(o.value), floatBits(c.value)) << o.value << " vs " << c.value;
    }
}

// ---- the polynomial functions: an independent transcription of their definition ----

namespace ref
{
// Approximates the sine of t turns for t from 0 to 0.25, the range its callers keep to. The steps
// must stay separate and in this order: a regrouped sum would round differently and fail the
// comparison of bits.
float S(float t)
{
    float v = -53.44812f * t;
    v = (v - 12.5285425f) * t;
    v = (v + 84.63178f) * t;
    v = (v - 0.3941775f) * t;
    v = (v - 41.313507f) * t;
    v = (v - 0.0010220848f) * t;
    v = (v + 6.2832f) * t;
    return v;
}
// The cosine of t turns over the same range. The 1 is added last, so C(0) is exactly 1.
float C(float t)
{
    float v = 53.44812f * t;
    v = (v - 106.06275f) * t;
    v = (v + 4.3116903f) * t;
    v = (v + 64.4206f) * t;
    v = (v + 0.035351235f) * t;
    v = (v - 19.740452f) * t;
    v = (v + 1.69861e-05f) * t;
    return v + 1.0f;
}
// The arctangent in turns for a ratio from 0 to 1. T(0) is 0, which makes angles on the axes
// exact, and T(1) is about 0.125, an eighth of a turn.
float T(float u)
{
    float v = 0.008803822f * u;
    v = (v - 0.03686849f) * u;
    v = (v + 0.052188575f) * u;
    v = (v - 0.006151436f) * u;
    v = (v - 0.052052658f) * u;
    v = (v - 7.67094e-05f) * u;
    v = (v + 0.1591569f) * u;
    return v;
}
// Takes the part above the next lower integer, so -0.25 gives 0.75. A tiny negative such as -1e-30
// rounds up to 1.0, so callers must cope with both ends of the range.
float frac(float x)
{
    float f = x - std::floor(x);
    return f < 0.0f ? f + 1.0f : f;
}
float cost(float x)
{
    // Folds a turn so that b runs from 0.25 at its ends to -0.25 in its middle. For x = 0, b is
    // 0.25 and S(0.25) is about 1; for x = 0.5, b is -0.25 and the result is about -1.
    const float b = std::fabs(frac(x) - 0.5f) - 0.25f;
    return b > 0.0f ? S(std::fabs(b)) : -S(std::fabs(b));
}
float sint(float x)
{
    // The distance from the nearest peak or trough goes into the cosine. x = 0.25 gives f = -0.25
    // and a = 0, hence C(0) = 1; x = 0.75 gives f = 0.25 and the result -1.
    const float f = frac(x) - 0.5f;
    const float a = std::fabs(std::fabs(f) - 0.25f);
    return f > 0.0f ? -C(a) : C(a);
}
float tant(float x)
{
    // Subtracts the nearest half turn, the tangent's period, which leaves b between -0.25 and
    // 0.25. For x = 0.4 the floor is 1 and b is about -0.1; the sign is then taken off and put
    // back at the end.
    const float b = x - 0.5f * std::floor(2.0f * x + 0.5f);
    const float s = b < 0.0f ? -1.0f : 1.0f;
    const float e = b * s;
    return S(e) / C(e) * s;
}
// P, Q, N, D as the definition names them; returns false when D is 0.
bool octant(float p, float q, float* ratio, bool* pastDiagonal)
{
    // Keeps the ratio between 0 and 1 for p and q that are not negative. Below the diagonal it is
    // p / q; from the diagonal on it is (p - q) / (p + q), the tangent of the angle less 45
    // degrees. For p = 3 and q = 1 that is 2 / 4 = 0.5, and the caller adds the missing eighth of
    // a turn.
    const float d = q > p ? q : p + q;
    const float n = q > p ? p : p - q;
    // Happens only when p and q are both 0. The outputs are then left unset, so callers must
    // return without reading them.
    if (d == 0.0f)
        return false;
    *ratio = n / d;
    *pastDiagonal = !(p < q);
    return true;
}
float turns(float x, float y)
{
    // A point below the x axis is turned by half a turn, which makes y positive and flips x; the
    // bases of 0.5 and 0.75 further down put the half turn back.
    const float xs = y < 0.0f ? -x : x;
    // In the second quadrant the angle is measured from the y axis instead, so p and q swap roles
    // and the base grows by a quarter.
    const float p = xs > 0.0f ? std::fabs(y) : -xs;
    const float q = xs > 0.0f ? xs : std::fabs(y);
    float ratio;
    bool past;
    if (!octant(p, q, &ratio, &past))
        return 0.0f;
    float base = xs > 0.0f ? (y < 0.0f ? 0.5f : 0.0f) : (y < 0.0f ? 0.75f : 0.25f);
    if (past)
        base += 0.125f;
    // For (-1, 0) the ratio is 1, so T gives about 0.125 and the base is 0.25 + 0.125: together
    // half a turn.
    return T(ratio) + base;
}
float arg(float x, float y)
{
    // Unlike turns, x keeps its sign here and the lower half plane is handled by the sign of the
    // final factor.
    const float p = x > 0.0f ? std::fabs(y) : -x;
    const float q = x > 0.0f ? x : std::fabs(y);
    float ratio;
    bool past;
    if (!octant(p, q, &ratio, &past))
        return 0.0f;
    float base = x > 0.0f ? 0.0f : 0.25f;
    if (past)
        base += 0.125f;
    // A y of -0 is not below 0, so (-1, -0) gives plus pi, where atan2 would give minus pi.
    return (T(ratio) + base) * (y < 0.0f ? -6.2831855f : 6.2831855f);
}
} // namespace ref

class EvaluatorPolynomials : public ::testing::Test
{
protected:
    // Sets both variables every time, so a value from an earlier call cannot leak into an
    // expression. Expressions that use neither, as in NamedPoints, just pass 0.
    float call(const char* expr, float x, float y = 0.0f)
    {
        ev.SetValue("x", x);
        ev.SetValue("y", y);
        float v = 0.0f;
        int flag = 0;
        EXPECT_EQ(ev.Evaluate(expr, &v, &flag), 0) << expr;
        return v;
    }
    static std::vector<float> sweep()
    {
        std::vector<float> xs;
        // Steps of 1/256 from -4 to 4 are exact in float, so the points where the folding changes
        // branch are hit precisely.
        for (int k = -1024; k <= 1024; ++k)
            xs.push_back(static_cast<float>(k) / 256.0f); // exact octant and quadrant edges
        for (int k = -1000; k <= 1000; ++k)
            xs.push_back(static_cast<float>(k) * 0.00731f); // arbitrary points between them
        xs.push_back(-0.0f);
        xs.push_back(1e-30f);
        // Small enough that the fraction rounds up to 1.0, the upper end of the range.
        xs.push_back(-1e-30f);
        xs.push_back(12345.678f);
        return xs;
    }
    Evaluator ev;
};

TEST_F(EvaluatorPolynomials, TurnFunctionsFollowTheWrittenOrderBitForBit)
{
    for (float x : sweep())
    {
        SCOPED_TRACE(x);
        EXPECT_EQ(floatBits(call("cost(x)", x)), floatBits(ref::cost(x)));
        EXPECT_EQ(floatBits(call("sint(x)", x)), floatBits(ref::sint(x)));
        EXPECT_EQ(floatBits(call("tant(x)", x)), floatBits(ref::tant(x)));
    }
}

TEST_F(EvaluatorPolynomials, AngleFunctionsFollowTheWrittenOrderBitForBit)
{
    // All pairs are tried, including the origin with every mix of signed zeros, where the sign
    // tests on x and y matter most.
    const float coords[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.25f, 3.0f, -7.5f, 0.001f, 100.0f};
    for (float x : coords)
        for (float y : coords)
        {
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
            EXPECT_EQ(floatBits(call("turns(x, y)", x, y)), floatBits(ref::turns(x, y)));
            EXPECT_EQ(floatBits(call("arg(x, y)", x, y)), floatBits(ref::arg(x, y)));
        }
    for (int k = 0; k < 720; ++k)
    {
        // Half a degree per step; the small offset moves the points off the axes and diagonals
        // that the pairs above already cover.
        const double a = k * (kTwoPi / 720.0) + 0.001;
        const float x = static_cast<float>(std::cos(a) * 3.0),
                    y = static_cast<float>(std::sin(a) * 3.0);
        SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
        EXPECT_EQ(floatBits(call("turns(x, y)", x, y)), floatBits(ref::turns(x, y)));
        EXPECT_EQ(floatBits(call("arg(x, y)", x, y)), floatBits(ref::arg(x, y)));
    }
}

// Points whose ratio is 0 are compared exactly, because T(0) adds nothing to the base. Those that
// need a polynomial's value, such as turns(-1, 0), are allowed a small error.
TEST_F(EvaluatorPolynomials, NamedPoints)
{
    EXPECT_NEAR(call("sint(0.25)", 0), 1.0f, 1e-6);
    EXPECT_NEAR(call("cost(0)", 0), 1.0f, 1e-6);
    EXPECT_NEAR(call("tant(0.125)", 0), 1.0f, 1e-6);
    EXPECT_EQ(call("turns(1, 0)", 0), 0.0f);
    EXPECT_EQ(call("turns(0, 1)", 0), 0.25f);
    EXPECT_NEAR(call("turns(-1, 0)", 0), 0.5f, 1e-6);
    EXPECT_EQ(call("turns(0, -1)", 0), 0.75f);
    EXPECT_EQ(call("turns(0, 0)", 0), 0.0f);
    EXPECT_NEAR(call("arg(-1, 0)", 0), 3.14159274f, 1e-6);
    EXPECT_EQ(call("arg(0, -1)", 0), -1.57079637f);
    EXPECT_EQ(call("arg(0, 0)", 0), 0.0f);
}

// The other tests compare with a transcription of the polynomials; this one measures against the
// double-precision library, so wrong coefficients in both places would still show.
TEST_F(EvaluatorPolynomials, CloseToTheFunctionsTheyStandFor)
{
    double worstSin = 0, worstCos = 0, worstTan = 0, worstTurns = 0, worstArg = 0;
    for (int k = -4000; k <= 4000; ++k)
    {
        const float x = static_cast<float>(k) / 2000.0f; // two turns either way
        const double w = kTwoPi * static_cast<double>(x);
        worstSin = std::max(worstSin, std::fabs(call("sint(x)", x) - std::sin(w)));
        worstCos = std::max(worstCos, std::fabs(call("cost(x)", x) - std::cos(w)));
        // The same reduction to the nearest half turn as in ref::tant. The poles lie at 0.25
        // either way, so the limit of 0.2 keeps 0.05 of a turn clear of them.
        const double b = x - 0.5 * std::floor(2.0 * x + 0.5);
        if (std::fabs(b) < 0.2) // away from the poles
        {
            const double t = std::tan(w);
            worstTan =
                std::max(worstTan, std::fabs(call("tant(x)", x) - t) / std::max(1.0, std::fabs(t)));
        }
    }
    for (int k = 0; k < 3600; ++k)
    {
        const double a = k * (kTwoPi / 3600.0);
        const float x = static_cast<float>(2.0 * std::cos(a)),
                    y = static_cast<float>(2.0 * std::sin(a));
        const double angle = std::atan2(static_cast<double>(y), static_cast<double>(x));
        // atan2 runs from -pi to pi, so negative angles are moved up by one turn to match the
        // range of turns.
        const double t = angle < 0 ? angle / kTwoPi + 1.0 : angle / kTwoPi;
        const double dt = std::fabs(call("turns(x, y)", x, y) - t);
        worstTurns = std::max(worstTurns, std::min(dt, 1.0 - dt)); // 0 and 1 are one angle
        worstArg = std::max(worstArg, std::fabs(call("arg(x, y)", x, y) - angle));
    }
    // Measured: about 3e-7 for sine and cosine, 4e-7 for the tangent (relative where |tan| > 1)
    // and for turns, 2.5e-6 radians for arg.
    EXPECT_LT(worstSin, 1e-6);
    EXPECT_LT(worstCos, 1e-6);
    EXPECT_LT(worstTan, 1e-6);
    EXPECT_LT(worstTurns, 1e-6);
    EXPECT_LT(worstArg, 5e-6);
}

// ---- rnd: the process-wide rand() ----

TEST(EvaluatorRnd, DrawsFromTheProcessWideGenerator)
{
    constexpr unsigned kSeed = 20240601u;
    // Seeded once to record the sequence and again, with the same seed, so that the evaluators
    // draw those very numbers.
    std::srand(kSeed);
    std::vector<int> draws;
    for (int i = 0; i < 200; ++i)
        draws.push_back(std::rand());
    std::srand(kSeed);

    // Two evaluators take turns on the one sequence; bounds whose difference is inexact in float
    // show whether every step is done in float.
    Evaluator first, second;
    const float lo = 0.1f, hi = 0.7f;
    for (size_t i = 0; i < draws.size(); ++i)
    {
        // Even draws go to one evaluator and odd ones to the other. Each call must use exactly one
        // number, or all later draws would be out of step.
        const Outcome o = run(i % 2 ? second : first, "rnd(0.1, 0.7)");
        ASSERT_EQ(o.code, 0);
        // The factor is about 1 / 2^31. The order of the operations is part of what is tested, as
        // another grouping could round differently.
        const float want = lo + (hi - lo) * (static_cast<float>(draws[i]) * 4.656613e-10f);
        ASSERT_EQ(floatBits(o.value), floatBits(want)) << "draw " << i;
        ASSERT_GE(o.value, lo);
        ASSERT_LE(o.value, hi);
    }
}

// ---- assignments and the variable table ----

// Steps run in order on one evaluator; `check` names a variable looked up afterwards, with
// `present` and `stored` its expected state.
struct Step
{
    const char* expr;
    int code;
    float value;
    int flag;
    // Null when no variable is to be looked up after the step; present and stored are then not
    // read.
    const char* check;
    bool present;
    float stored;
};

// The state carries over from step to step, so the order of the rows is part of the test.
// SCOPED_TRACE names the expression that failed.
void runSteps(Evaluator& ev, const std::vector<Step>& steps)
{
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.expr);
        const Outcome o = run(ev, s.expr);
        EXPECT_EQ(o.code, s.code);
        EXPECT_EQ(floatBits(o.value), floatBits(s.value)) << o.value;
        EXPECT_EQ(o.flag, s.flag);
        if (s.check)
        {
            float v = -99.0f;
            // GetValue reports with 1 or 0 whether the name is known; the stored value is compared
            // only where one is expected.
            EXPECT_EQ(ev.GetValue(s.check, &v), s.present ? 1 : 0) << s.check;
            if (s.present)
            {
                EXPECT_EQ(floatBits(v), floatBits(s.stored)) << s.check;
            }
        }
    }
}

TEST(EvaluatorAssignment, SetsFreesAndKeepsWhatCameBeforeAnError)
{
    Evaluator ev;
    // The first "a=b=1" fails with code 3 because b is unknown; once b is 5, the same text gives a
    // the value 5. After "pi=" the lookup still finds pi, because the constant shows again when
    // the variable is freed.
    runSteps(ev, {
                     {"x = 3", 0, 3.0f, 1, "x", true, 3.0f},
                     {"X * 2", 0, 6.0f, 0, nullptr, false, 0},
                     {"x=", 0, 0.0f, 1, "x", false, 0},
                     {"x", 3, 0.0f, kNotWritten, nullptr, false, 0},
                     {"(y = 2) * 3", 0, 6.0f, 0, "y", true, 2.0f},
                     {"max(z = -1, 4)", 0, 4.0f, 0, "z", true, -1.0f},
                     // no chaining: a takes the operand b, "=1" is trailing text
                     {"a=b=1", 3, 0.0f, kNotWritten, "a", false, 0},
                     {"b = 5", 0, 5.0f, 1, nullptr, false, 0},
                     {"a=b=1", 0, 5.0f, 1, "a", true, 5.0f},
                     // the error comes after the assignment: the assignment stays
                     {"(k = 2) + q", 3, 0.0f, kNotWritten, "k", true, 2.0f},
                     // the error comes before the store: nothing is stored
                     {"k = 1 + q", 3, 0.0f, kNotWritten, "k", true, 2.0f},
                     {"k = 4 #", 1, 0.0f, kNotWritten, "k", true, 2.0f},
                     // a variable hides a constant until it is freed
                     {"pi = 3", 0, 3.0f, 1, nullptr, false, 0},
                     {"pi", 0, 3.0f, 0, "pi", true, 3.0f},
                     {"pi=", 0, 0.0f, 1, nullptr, false, 0},
                     {"pi", 0, 3.14159274f, 0, "pi", true, 3.14159274f},
                     // a name followed by "(" is a call even when the variable exists
                     {"sin = 2", 0, 2.0f, 1, nullptr, false, 0},
                     {"sin", 0, 2.0f, 0, nullptr, false, 0},
                     {"sin(0)", 0, 0.0f, 0, nullptr, false, 0},
                     // freeing an unknown name is no error
                     {"never=", 0, 0.0f, 1, "never", false, 0},
                 });
}

TEST(EvaluatorVariables, FiftySlots)
{
    Evaluator ev;
    // Fills the table completely with v0 to v49, which the steps below depend on.
    for (int i = 0; i < Evaluator::kVarSlots; ++i)
        ASSERT_EQ(ev.SetValue(("v" + std::to_string(i)).c_str(), static_cast<float>(i)), 1) << i;
    EXPECT_EQ(ev.SetValue("w", 1.0f), 0);
    // With the table full, a new name gives code 4 while an existing one can still be overwritten.
    // Freeing the absent w frees no slot; freeing v3 does, w takes it, and u is refused again.
    runSteps(ev, {
                     {"w = 1", 4, 0.0f, kNotWritten, "w", false, 0},
                     {"v7 = 70", 0, 70.0f, 1, "v7", true, 70.0f},
                     {"v49 + v0", 0, 49.0f, 0, nullptr, false, 0},
                     {"w=", 0, 0.0f, 1, nullptr, false, 0},
                     {"pi", 0, 3.14159274f, 0, nullptr, false, 0},
                     {"v3=", 0, 0.0f, 1, "v3", false, 0},
                     {"w = 2", 0, 2.0f, 1, "w", true, 2.0f},
                     {"u = 1", 4, 0.0f, kNotWritten, "u", false, 0},
                 });

    ev.ClearAllVars();
    float v = -1.0f;
    EXPECT_EQ(ev.GetValue("v7", &v), 0);
    EXPECT_EQ(ev.GetValue("w", &v), 0);
    // As many new names as there are slots fit again, which shows that every slot was released.
    for (int i = 0; i < Evaluator::kVarSlots; ++i)
        ASSERT_EQ(ev.SetValue(("n" + std::to_string(i)).c_str(), 1.0f), 1) << i;
}

TEST(EvaluatorVariables, SameNameInTwoSlotsAfterAFrontSlotIsFreed)
{
    Evaluator ev;
    ASSERT_EQ(ev.SetValue("p", 1.0f), 1); // slot 0
    ASSERT_EQ(ev.SetValue("q", 2.0f), 1); // slot 1
    ASSERT_EQ(ev.ClearVar("p"), 1);
    // The search takes the first slot that is free or has the name, so it stops at slot 0 and
    // never reaches the older q. Now slot 0 holds 3 and slot 1 still holds 2.
    ASSERT_EQ(ev.SetValue("q", 3.0f), 1); // the free slot 0 comes first
    float v = 0;
    ASSERT_EQ(ev.GetValue("q", &v), 1);
    EXPECT_EQ(v, 3.0f);
    // Only the first match is freed, which uncovers the older value in slot 1.
    EXPECT_EQ(ev.ClearVar("q"), 1); // the front one
    ASSERT_EQ(ev.GetValue("q", &v), 1);
    EXPECT_EQ(v, 2.0f);
    EXPECT_EQ(ev.ClearVar("q"), 1);
    EXPECT_EQ(ev.GetValue("q", &v), 0);
    // No slot has the name any more, and that is reported with 0.
    EXPECT_EQ(ev.ClearVar("q"), 0);
}

TEST(EvaluatorVariables, NamesAreCutTo15CharactersAndTakenInLowerCase)
{
    Evaluator ev;
    // The 17 letters of the first name are cut to the 15 ending in o, so the long upper-case
    // spelling finds the same variable. A name of 14 letters is a different one and gives code 3.
    runSteps(ev, {
                     {"abcdefghijklmnopq = 1", 0, 1.0f, 1, "abcdefghijklmno", true, 1.0f},
                     {"ABCDEFGHIJKLMNOzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 0, 1.0f, 0, nullptr,
                      false, 0},
                     {"abcdefghijklmn", 3, 0.0f, kNotWritten, nullptr, false, 0},
                 });
    // The public operations take names the same way, so that a caller's spelling cannot put one
    // variable into two slots.
    EXPECT_EQ(ev.SetValue("ABCDEFGHIJKLMNO_whatever", 2.0f), 1);
    float v = 0;
    ASSERT_EQ(ev.GetValue("abcdefghijklmnoP", &v), 1);
    EXPECT_EQ(v, 2.0f);
    EXPECT_EQ(ev.SetValue("X", 4.0f), 1);
    // Overwrites the slot set through "X"; a single ClearVar is therefore enough to make the name
    // unknown.
    EXPECT_EQ(ev.SetValue("x", 5.0f), 1);
    EXPECT_EQ(ev.ClearVar("x"), 1);
    EXPECT_EQ(ev.GetValue("X", &v), 0);
    // The empty name is no variable.
    EXPECT_EQ(ev.SetValue("", 1.0f), 0);
    EXPECT_EQ(ev.GetValue("", &v), 0);
    EXPECT_EQ(ev.ClearVar(""), 0);
    EXPECT_EQ(ev.SetValue(nullptr, 1.0f), 0);
}

TEST(EvaluatorVariables, Constants)
{
    const struct
    {
        const char* name;
        // The value as a bit pattern, so the constant must be exactly this float and not merely
        // close to it.
        uint32_t bits;
    } constants[] = {
        {"pi", 0x40490fdbu}, {"pi2", 0x40c90fdbu}, {"pih", 0x3fc90fdbu}, {"e", 0x402df854u}};
    Evaluator ev;
    for (const auto& c : constants)
    {
        float v = 0;
        ASSERT_EQ(ev.GetValue(c.name, &v), 1) << c.name;
        EXPECT_EQ(floatBits(v), c.bits) << c.name;
        EXPECT_EQ(ev.ClearVar(c.name), 0) << c.name; // constants are no slots
    }
    float v = 0;
    // A name that only begins like a constant is not taken for one.
    EXPECT_EQ(ev.GetValue("pi3", &v), 0);
}

// ---- limits ----

TEST(EvaluatorLimits, ExpressionOf511CharactersAndNoMore)
{
    Evaluator ev;
    std::string sum = "0";
    // One character plus 255 times "+1" makes 1 + 2 * 255 = 511, so the sum is 255.
    while (sum.size() < 511)
        sum += "+1";
    ASSERT_EQ(sum.size(), 511u);
    Outcome o = run(ev, sum.c_str());
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.value, 255.0f);

    // Even a trailing blank counts towards the length, so 512 characters are refused although the
    // expression itself is unchanged.
    const std::string tooLong = sum + " ";
    o = run(ev, tooLong.c_str());
    EXPECT_EQ(o.code, Evaluator::kErrorSyntax);
    EXPECT_EQ(o.flag, kNotWritten);

    // Refused unread: an assignment at its start does not happen.
    const std::string assign = "k = 1" + std::string(600, ' ');
    EXPECT_EQ(run(ev, assign.c_str()).code, Evaluator::kErrorSyntax);
    float v;
    EXPECT_EQ(ev.GetValue("k", &v), 0);
}

TEST(EvaluatorLimits, DeepestNesting)
{
    Evaluator ev;
    // 255 + 1 + 255 = 511 characters, the deepest balanced nesting that the length limit admits.
    const std::string nested = std::string(255, '(') + "1" + std::string(255, ')');
    Outcome o = run(ev, nested.c_str());
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.value, 1.0f);
    // Twice as deep, with nothing closed: the descent has to come back through all 510 levels and
    // report code 2.
    EXPECT_EQ(run(ev, (std::string(510, '(') + "1").c_str()).code, Evaluator::kErrorParenthesis);
    std::string calls;
    // Three characters a call give 170 nested calls in 510 characters, and the 1 makes 511.
    while (calls.size() + 3 <= 510)
        calls += "ln(";
    // Calls do without their closing parentheses, so this succeeds. The value soon leaves the
    // domain of the logarithm, which is not an error either.
    EXPECT_EQ(run(ev, (calls + "1").c_str()).code, 0);
}

TEST(EvaluatorLimits, LongNumbersKeepTheirWholeRun)
{
    Evaluator ev;
    // Digits that a fixed-size buffer would cut off change the result, so each number is compared
    // with strtod on the whole text, rounded to float afterwards.
    const std::string numbers[] = {
        "12345678901234567890123456789012345",                             // 35 digits
        "0.000000000000000000000000000000000012345",                       // digits past 31
        "1" + std::string(400, '0'),                                       // beyond double
        "0." + std::string(400, '0') + "1",                                // below double
        "0.1000000000000000055511151231257827021181583404541015625000001", // past the tie
        std::string(100, '0') + "2.5" + std::string(100, '0'),
    };
    for (const std::string& n : numbers)
    {
        SCOPED_TRACE(n);
        const Outcome o = run(ev, n.c_str());
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(floatBits(o.value),
                  floatBits(static_cast<float>(std::strtod(n.c_str(), nullptr))));
    }
    // Overflow gives infinity as a value, in the same way as 1/0.
    EXPECT_EQ(run(ev, ("1" + std::string(400, '0')).c_str()).value, INFINITY);
}

TEST(EvaluatorLimits, NullPointers)
{
    Evaluator ev;
    // A null expression is treated like empty text, before either output is needed.
    EXPECT_EQ(ev.Evaluate(nullptr, nullptr, nullptr), Evaluator::kErrorEmpty);
    // Both outputs may be null; the assignment still takes effect, as the lookup of y shows.
    EXPECT_EQ(ev.Evaluate("y = 2", nullptr, nullptr), 0);
    float v = 0;
    EXPECT_EQ(ev.GetValue("y", &v), 1);
    EXPECT_EQ(v, 2.0f);
    // With a null output the call only asks whether the name exists.
    EXPECT_EQ(ev.GetValue("y", nullptr), 1);
}

// ---- the compiled form against the text reader ----

// Two evaluators given the same variables: one reads each text, the other runs it compiled.
// Every comparison is bit for bit: code, value, flag, the whole variable table, and the draws of
// "rnd" (both start from the same seed; the next draw shows that both took as many).
class CompiledTwins
{
public:
    void set(const char* name, float v)
    {
        ASSERT_EQ(text.SetValue(name, v), compiled.SetValue(name, v)) << name;
    }

    // Compiles once and runs `runs` times, so that later runs start from what earlier ones
    // assigned or freed.
    void expectSame(const std::string& expr, int runs = 2)
    {
        SCOPED_TRACE(printable(expr));
        compiled.Compile(expr.c_str(), program);
        for (int r = 0; r < runs; ++r)
            expectSameRun(expr);
    }

    // Runs the program compiled last against the text once more.
    void expectSameRun(const std::string& expr)
    {
        const unsigned seed = 1000u + static_cast<unsigned>(++m_seeds);
        std::srand(seed);
        const Outcome want = run(text, expr.c_str());
        const int nextWant = std::rand();
        std::srand(seed);
        Outcome got{-1, -123.0f, kNotWritten};
        got.code = compiled.Run(program, &got.value, &got.flag);
        const int nextGot = std::rand();
        ASSERT_EQ(got.code, want.code);
        ASSERT_EQ(floatBits(got.value), floatBits(want.value)) << got.value << " vs " << want.value;
        ASSERT_EQ(got.flag, want.flag);
        ASSERT_EQ(nextGot, nextWant) << "rnd drew a different number of times";
        ASSERT_TRUE(text.SameVariables(compiled));
    }

    Evaluator text, compiled;
    Evaluator::Program program;

private:
    int m_seeds = 0;
};

TEST(EvaluatorCompiled, EveryGrammarCaseAsTheTextReaderGivesIt)
{
    for (const GrammarCase& c : kGrammarCases)
    {
        CompiledTwins twins;
        twins.set("a", 0.5f);
        twins.set("b", 0.25f);
        twins.expectSame(c.expr);
        // The code, value and flag are those of the table, too.
        Outcome o{-1, -123.0f, kNotWritten};
        o.code = twins.compiled.Run(twins.program, &o.value, &o.flag);
        EXPECT_EQ(o.code, c.code) << printable(c.expr);
    }
}

// Texts run in order on one pair of evaluators; "!name" frees a variable and "name:value" sets
// one through the public operations between runs, changing the table under the compiled program.
TEST(EvaluatorCompiled, VariablesChangingBetweenAndDuringRuns)
{
    const std::vector<std::vector<std::string>> sequences = {
        {"x = 3", "X * 2", "x=",          "x",         "(y = 2) * 3", "max(z = -1, 4)", "a=b=1",
         "b = 5", "a=b=1", "(k = 2) + q", "k = 1 + q", "k = 4 #",     "pi = 3",         "pi",
         "pi=",   "pi",    "sin = 2",     "sin",       "sin(0)",      "never="},
        // an unknown name that becomes known between runs, and known again after a free
        {"q + 1", "q:2", "q + 1", "!q", "q + 1", "q:-0"},
        // assignments that change the table while the program runs
        {"(y = 1) + y", "y= ", "(y = x) * (x = 2) + x + y", "sin(y=", "y", "(t=)", "pow(t = 2, t)"},
        // the same name in two slots
        {"p:1", "q:2", "!p", "q = 3", "q", "q=", "q", "q=", "q"},
        // constants hidden, then visible again
        {"e = 1", "e * pi", "pi = e", "pi * e", "e=", "pi=", "e * pi"},
        // rnd: draws in the reader's order, none after an error that comes before the call
        {"rnd(0, 1)", "rnd(0.1, 0.7) + rnd(2, 3)", "rnd(0, 1) + q", "rnd(1, 2) #", "rnd(1)",
         "rnd(y = rnd(0, 1), 5)", "y"},
    };
    for (const auto& sequence : sequences)
    {
        CompiledTwins twins;
        twins.set("a", 0.5f);
        twins.set("b", 0.25f);
        for (const std::string& step : sequence)
        {
            const size_t colon = step.find(':');
            if (step[0] == '!')
                ASSERT_EQ(twins.text.ClearVar(step.c_str() + 1),
                          twins.compiled.ClearVar(step.c_str() + 1));
            else if (colon != std::string::npos)
                twins.set(step.substr(0, colon).c_str(), std::stof(step.substr(colon + 1)));
            else
                twins.expectSame(step, 3);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// One program compiled before the variables change and run after each change, without compiling
// again: it must follow the table, not what it found when it first ran.
TEST(EvaluatorCompiled, OneProgramFollowsTheTableItRunsOn)
{
    CompiledTwins twins;
    twins.expectSame("u * 2 + w", 1); // 3: neither exists
    twins.set("w", 1.0f);
    twins.expectSameRun("u * 2 + w");
    twins.set("u", 4.0f);
    twins.expectSameRun("u * 2 + w");
    twins.text.ClearAllVars();
    twins.compiled.ClearAllVars();
    twins.set("w", 2.0f);
    twins.set("u", 8.0f); // another slot than before
    twins.expectSameRun("u * 2 + w");

    // A copy runs the same program on its own table.
    Evaluator copy = twins.compiled;
    float v = 0;
    ASSERT_EQ(copy.SetValue("u", 16.0f), 1);
    ASSERT_EQ(copy.Run(twins.program, &v, nullptr), 0);
    EXPECT_EQ(v, 34.0f);
    ASSERT_EQ(twins.compiled.Run(twins.program, &v, nullptr), 0);
    EXPECT_EQ(v, 18.0f);
}

TEST(EvaluatorCompiled, FullTable)
{
    CompiledTwins twins;
    for (int i = 0; i < Evaluator::kVarSlots - 1; ++i)
        twins.set(("v" + std::to_string(i)).c_str(), static_cast<float>(i));
    for (const char* expr : {"w = 1", "(u = 2) + (w = 3)", "u + w", "v3=", "(w = 4) * (u = 5)",
                             "v7 = v8", "w= ", "u="})
        twins.expectSame(expr);
}

TEST(EvaluatorCompiled, LimitsAndNullPointers)
{
    std::string sum = "0";
    while (sum.size() < 511)
        sum += "+1";
    std::string calls;
    while (calls.size() + 3 <= 510)
        calls += "ln(";
    std::string names = "a";
    while (names.size() < 511)
        names += names.size() % 4 == 1 ? "+b" : "*a";
    const std::string texts[] = {
        sum,
        sum + " ",
        "k = 1" + std::string(600, ' '),
        std::string(255, '(') + "1" + std::string(255, ')'),
        std::string(510, '(') + "1",
        calls + "1",
        names.substr(0, 511),
        std::string(255, '-') + "1",
        "1" + std::string(400, '0'),
        "0." + std::string(400, '0') + "1",
        "abcdefghijklmnopq = 1",
        "ABCDEFGHIJKLMNOzzzzzzzzzz + abcdefghijklmno",
    };
    for (const std::string& t : texts)
    {
        CompiledTwins twins;
        twins.set("a", 0.5f);
        twins.set("b", 0.25f);
        twins.expectSame(t);
    }

    Evaluator ev;
    Evaluator::Program program;
    EXPECT_EQ(ev.Run(program, nullptr, nullptr), Evaluator::kErrorEmpty); // never compiled
    ev.Compile(nullptr, program);
    EXPECT_EQ(ev.Run(program, nullptr, nullptr), Evaluator::kErrorEmpty);
    ev.Compile("y = 2", program);
    EXPECT_EQ(ev.Run(program, nullptr, nullptr), 0);
    float v = 0;
    EXPECT_EQ(ev.GetValue("y", &v), 1);
    EXPECT_EQ(v, 2.0f);
}

// Random texts: well-formed ones from the grammar with its quirks, and token soup with blanks,
// wrong characters and broken calls, on tables that are small, nearly full or full.
class ExpressionMaker
{
public:
    explicit ExpressionMaker(unsigned seed) : m_rng(seed) {}

    std::string wellFormed(int depth = 0)
    {
        std::string s = operand(depth);
        const int terms = pick(3);
        for (int i = 0; i < terms; ++i)
            s += pickOf({"+", "-", "*", "/", "%", "^", " + ", " * -"}) + operand(depth);
        if (pick(6) == 0)
            s = pickOf({"y", "z", "x", "pi", "q"}) + pickOf({"=", " = "}) + s;
        return s;
    }

    std::string soup()
    {
        static const char* const kTokens[] = {
            "1",     "0",      "2.5",      ".",    "1.2.3",
            "007",   "0.1",    "16777217", "x",    "a",
            "b",     "y",      "z",        "q",    "pi",
            "e",     "PI2",    "_",        "sin(", "sin",
            "pow(",  "min(",   "rnd(",     "foo(", "ln(",
            "sgn(",  "turns(", "+",        "-",    "*",
            "/",     "%",      "^",        "=",    "(",
            ")",     ",",      " ",        "\t",   "#",
            "\n",    "\xc3",   "y=",       "x =",  "1e3",
            "cost(", "arg(",   "hypot(",   "mod(", "abcdefghijklmnopqr"};
        std::string s;
        const int n = 1 + pick(14);
        for (int i = 0; i < n; ++i)
            s += kTokens[pick(sizeof kTokens / sizeof kTokens[0])];
        return s;
    }

    int pick(size_t n) { return static_cast<int>(m_rng() % n); }

private:
    std::string pickOf(std::initializer_list<const char*> options)
    {
        return *(options.begin() + pick(options.size()));
    }

    std::string operand(int depth)
    {
        const int kind = pick(depth > 3 ? 3 : 8);
        switch (kind)
        {
        case 0:
            return pickOf({"0", "1", "2", "0.5", "3.25", ".", "10", "0.1"});
        case 1:
            return pickOf({"x", "a", "b", "y", "z", "pi", "e", "pih", "x", "a"});
        case 2:
            return pickOf({"-", "+", ""}) + pickOf({"x", "1", "a"});
        case 3:
            return "(" + wellFormed(depth + 1) + ")";
        case 4:
            return pickOf({"sin", "cos", "sqrt", "abs", "sgn", "floor", "exp", "log10", "sint",
                           "cost", "tant", "tanh"}) +
                   "(" + wellFormed(depth + 1) + ")";
        case 5:
            return pickOf({"pow", "min", "max", "mod", "hypot", "turns", "arg", "rnd"}) + "(" +
                   wellFormed(depth + 1) + "," + wellFormed(depth + 1) + ")";
        case 6:
            return "(" + pickOf({"y", "z", "t"}) + "=" + wellFormed(depth + 1) + ")";
        default:
            return "-(" + wellFormed(depth + 1) + ")";
        }
    }

    std::mt19937 m_rng;
};

TEST(EvaluatorCompiled, GeneratedExpressions)
{
    ExpressionMaker maker(20270102u);
    for (int table = 0; table < 60; ++table)
    {
        CompiledTwins twins;
        twins.set("x", 0.375f);
        twins.set("a", 0.5f);
        twins.set("b", -0.25f);
        twins.set("y", 2.0f);
        const int filled = table % 3 == 0 ? 44 : table % 3 == 1 ? 47 : 0; // nearly full, full
        for (int i = 0; i < filled; ++i)
            twins.set(("v" + std::to_string(i)).c_str(), static_cast<float>(i));
        for (int i = 0; i < 150; ++i)
        {
            twins.expectSame(maker.pick(2) ? maker.wellFormed() : maker.soup());
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// ---- numbers do not depend on the process locale ----

// Restores the "C" numeric locale however the test ends.
struct NumericLocale
{
    ~NumericLocale() { std::setlocale(LC_NUMERIC, "C"); }
    // Tries the names in turn, as systems differ in which locales are installed and how they are
    // spelled. Returns true with the locale left active, or false with the "C" setting in place.
    bool trySet()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "nl_NL.UTF-8", "ru_RU.UTF-8", "es_ES.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name))
            {
                if (std::atof("1.5") != 1.5) // the locale really reads "1.5" differently
                    return true;
                // The locale exists but reads a decimal point as usual, so it would prove nothing;
                // the setting is put back before the next name.
                std::setlocale(LC_NUMERIC, "C");
            }
        return false;
    }
};

TEST(EvaluatorLocale, NumbersReadTheSameUnderADecimalCommaLocale)
{
    // "2,5" stops at the comma and gives 2, and "123.456e" gives 123.456 because the letter is
    // trailing text.
    const char* const texts[] = {"1.5", "0.1", "3.25 * 2", "123.456e", ".5", "2,5"};
    Evaluator ev;
    // Must be filled before the locale changes, as these bits are the reference for the second
    // pass.
    std::vector<uint32_t> inC;
    for (const char* t : texts)
        inC.push_back(floatBits(run(ev, t).value));

    // From here its destructor resets the locale on every way out, including the skip below.
    NumericLocale locale;
    if (!locale.trySet())
        GTEST_SKIP() << "no decimal-comma locale installed";
    for (size_t i = 0; i < inC.size(); ++i)
    {
        SCOPED_TRACE(texts[i]);
        const Outcome o = run(ev, texts[i]);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(floatBits(o.value), inC[i]);
    }
    // The loop only shows that both passes agree; these two lines fix the actual values under the
    // other locale.
    EXPECT_EQ(run(ev, "1.5").value, 1.5f);
    EXPECT_EQ(run(ev, "2,5").value, 2.0f);
}

} // namespace
