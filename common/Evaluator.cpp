#include "Evaluator.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

// Character classes of the tokeniser. ASCII only, so that no locale can change them; bytes above
// 127 are illegal.
enum CharClass : unsigned char
{
    kIllegal = 0,
    kEndOfText,
    kBlank,
    kDelimiter,
    kNumberChar, // digit or "."
    kNameStart,  // a-z or "_"
};

struct CharTable
{
    unsigned char cls[256];
    bool nameChar[256]; // letters, digits, "_" (upper case is gone by the time names are read)
};

constexpr CharTable makeCharTable()
{
    CharTable t{};
    t.cls[0] = kEndOfText;
    t.cls[static_cast<unsigned char>(' ')] = kBlank;
    t.cls[static_cast<unsigned char>('\t')] = kBlank;
    for (const char* d = "%()*+,-/=^"; *d; ++d)
        t.cls[static_cast<unsigned char>(*d)] = kDelimiter;
    for (int c = '0'; c <= '9'; ++c)
    {
        t.cls[c] = kNumberChar;
        t.nameChar[c] = true;
    }
    t.cls[static_cast<unsigned char>('.')] = kNumberChar;
    for (int c = 'a'; c <= 'z'; ++c)
    {
        t.cls[c] = kNameStart;
        t.nameChar[c] = true;
    }
    t.cls[static_cast<unsigned char>('_')] = kNameStart;
    t.nameChar[static_cast<unsigned char>('_')] = true;
    return t;
}

constexpr CharTable kChars = makeCharTable();

// Layout stamps: one counter for the whole process, so that no two arrangements of any two
// evaluators share a stamp. Lock-free, so taking one on the audio thread is safe.
std::atomic<uint64_t> g_lastLayout{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "layout stamps are taken on the audio thread");

inline unsigned char classOf(char c)
{
    return kChars.cls[static_cast<unsigned char>(c)];
}
inline bool isNameChar(char c)
{
    return kChars.nameChar[static_cast<unsigned char>(c)];
}
inline bool isNumberChar(char c)
{
    return classOf(c) == kNumberChar;
}
inline char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Names are compared as two 64-bit words; the tokeniser assembles a name's words in registers
// in memory byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "name words are assembled little-endian");

struct NameKey
{
    uint64_t lo, hi;
};

inline NameKey keyAt(const char* name)
{
    NameKey k;
    std::memcpy(&k.lo, name, 8);
    std::memcpy(&k.hi, name + 8, 8);
    return k;
}

inline bool matches(const char* name, NameKey k)
{
    const NameKey n = keyAt(name);
    return ((n.lo ^ k.lo) | (n.hi ^ k.hi)) == 0;
}

// The 16-byte key of a name given through the public operations: lower case, first 15
// characters, zero-padded. Returns false for the empty name.
bool makeKey(const char* name, char* key)
{
    std::memset(key, 0, 16);
    if (!name)
        return false;
    for (int i = 0; i < Evaluator::kMaxName && name[i]; ++i)
        key[i] = lowerAscii(name[i]);
    return key[0] != 0;
}

// The three polynomials of the turn-based functions, in float, in exactly this nested order.
// S(t) ~ sin(2 pi t) and C(t) ~ cos(2 pi t) for t in [0, 0.25]; T(u) ~ atan(u) / 2 pi for u in
// [0, 1].
// clang-format off
inline float polyS(float t)
{
    return ((((((-53.44812f * t - 12.5285425f) * t + 84.63178f) * t - 0.3941775f) * t -
              41.313507f) * t - 0.0010220848f) * t + 6.2832f) * t;
}

inline float polyC(float t)
{
    return (((((((53.44812f * t - 106.06275f) * t + 4.3116903f) * t + 64.4206f) * t +
               0.035351235f) * t - 19.740452f) * t + 1.69861e-05f) * t) + 1.0f;
}

inline float polyT(float u)
{
    return (((((((0.008803822f * u - 0.03686849f) * u + 0.052188575f) * u - 0.006151436f) * u -
              0.052052658f) * u - 7.67094e-05f) * u + 0.1591569f) * u);
}
// clang-format on

} // namespace

// Lookup order matters: names are matched in this order, and "ln" is "log" under a second name.
const Evaluator::Function Evaluator::kFunctionTable[33] = {
    {"sin", 1, &Evaluator::f_sin, nullptr},
    {"cos", 1, &Evaluator::f_cos, nullptr},
    {"tan", 1, &Evaluator::f_tan, nullptr},
    {"asin", 1, &Evaluator::f_asin, nullptr},
    {"acos", 1, &Evaluator::f_acos, nullptr},
    {"atan", 1, &Evaluator::f_atan, nullptr},
    {"sinh", 1, &Evaluator::f_sinh, nullptr},
    {"cosh", 1, &Evaluator::f_cosh, nullptr},
    {"tanh", 1, &Evaluator::f_tanh, nullptr},
    {"exp", 1, &Evaluator::f_exp, nullptr},
    {"exp2", 1, &Evaluator::f_exp2, nullptr},
    {"log", 1, &Evaluator::f_log, nullptr},
    {"ln", 1, &Evaluator::f_log, nullptr},
    {"log2", 1, &Evaluator::f_log2, nullptr},
    {"pow", 2, nullptr, &Evaluator::f_pow},
    {"sqrt", 1, &Evaluator::f_sqrt, nullptr},
    {"floor", 1, &Evaluator::f_floor, nullptr},
    {"ceil", 1, &Evaluator::f_ceil, nullptr},
    {"abs", 1, &Evaluator::f_abs, nullptr},
    {"hypot", 2, nullptr, &Evaluator::f_hypot},
    {"mod", 2, nullptr, &Evaluator::f_mod},
    {"exp10", 1, &Evaluator::f_exp10, nullptr},
    {"log10", 1, &Evaluator::f_log10, nullptr},
    {"sgn", 1, &Evaluator::f_sgn, nullptr},
    {"min", 2, nullptr, &Evaluator::f_min},
    {"max", 2, nullptr, &Evaluator::f_max},
    {"turns", 2, nullptr, &Evaluator::f_turns},
    {"arg", 2, nullptr, &Evaluator::f_arg},
    {"cost", 1, &Evaluator::f_cost, nullptr},
    {"sint", 1, &Evaluator::f_sint, nullptr},
    {"tant", 1, &Evaluator::f_tant, nullptr},
    {"rnd", 2, nullptr, &Evaluator::f_rnd},
    {"", 0, nullptr, nullptr},
};

Evaluator::Evaluator()
{
    static const Entry kConstants[5] = {{"pi", 3.14159274f},
                                        {"pi2", 6.28318548f},
                                        {"pih", 1.57079637f},
                                        {"e", 2.71828175f},
                                        {"", 0.0f}};
    std::memcpy(m_consts, kConstants, sizeof m_consts);
    std::memcpy(m_funcs, kFunctionTable, sizeof m_funcs);
    std::memset(m_token, 0, sizeof m_token);
    ClearAllVars();
}

Evaluator::~Evaluator() = default;

// ---- variable table ----

// Slots from m_varEnd on are all free, so scans stop there; the first match in slot order is
// the same as over all 50.
int Evaluator::SetKey(const char* name, float value)
{
    const NameKey key = keyAt(name);
    int i = 0;
    for (; i < m_varEnd; ++i)
    {
        Entry& slot = m_vars[i];
        if (slot.name[0] == 0)
            break;
        if (matches(slot.name, key))
        {
            slot.value = value;
            return 1;
        }
    }
    if (i == kVarSlots)
        return 0;
    std::memcpy(m_vars[i].name, name, 16);
    m_vars[i].value = value;
    if (i == m_varEnd)
        ++m_varEnd;
    NewLayout();
    return 1;
}

// `name` is never empty here, so a free (all-zero) slot never matches it.
int Evaluator::FindSlot(const char* name) const
{
    const NameKey key = keyAt(name);
    for (int i = 0; i < m_varEnd; ++i)
        if (matches(m_vars[i].name, key))
            return i;
    for (int i = 0; m_consts[i].name[0]; ++i)
        if (matches(m_consts[i].name, key))
            return kVarSlots + i;
    return -1;
}

const Evaluator::Entry* Evaluator::FindKey(const char* name) const
{
    const int slot = FindSlot(name);
    if (slot < 0)
        return nullptr;
    return slot < kVarSlots ? &m_vars[slot] : &m_consts[slot - kVarSlots];
}

int Evaluator::ClearKey(const char* name)
{
    const NameKey key = keyAt(name);
    for (int i = 0; i < m_varEnd; ++i)
    {
        if (matches(m_vars[i].name, key))
        {
            std::memset(m_vars[i].name, 0, sizeof m_vars[i].name);
            m_vars[i].value = 0.0f;
            while (m_varEnd > 0 && m_vars[m_varEnd - 1].name[0] == 0)
                --m_varEnd;
            NewLayout();
            return 1;
        }
    }
    return 0;
}

int Evaluator::SetValue(const char* name, float value)
{
    char key[16];
    return makeKey(name, key) ? SetKey(key, value) : 0;
}

int Evaluator::GetValue(const char* name, float* value) const
{
    char key[16];
    if (!makeKey(name, key))
        return 0;
    const Entry* e = FindKey(key);
    if (!e)
        return 0;
    if (value)
        *value = e->value;
    return 1;
}

int Evaluator::ClearVar(const char* name)
{
    char key[16];
    return makeKey(name, key) ? ClearKey(key) : 0;
}

void Evaluator::ClearAllVars()
{
    std::memset(m_vars, 0, sizeof m_vars);
    m_varEnd = 0;
    NewLayout();
}

bool Evaluator::SameVariables(const Evaluator& other) const
{
    return m_varEnd == other.m_varEnd && std::memcmp(m_vars, other.m_vars, sizeof m_vars) == 0;
}

void Evaluator::NewLayout()
{
    m_layout = g_lastLayout.fetch_add(1, std::memory_order_relaxed) + 1;
}

Evaluator::VariableRef::VariableRef(const char* name)
{
    m_named = makeKey(name, m_key);
}

int Evaluator::SetValue(VariableRef& ref, float value)
{
    if (!ref.m_named)
        return 0;
    if (ref.m_layout == m_layout)
    {
        m_vars[ref.m_slot].value = value;
        return 1;
    }
    const int stored = SetKey(ref.m_key, value);
    // SetKey writes the first slot holding the name, or creates it in front of any later one.
    ref.m_slot = FindSlot(ref.m_key);
    ref.m_layout = (ref.m_slot >= 0 && ref.m_slot < kVarSlots) ? m_layout : 0;
    return stored;
}

// ---- evaluation ----

int Evaluator::Evaluate(const char* expr, float* result, int* assigned)
{
    float value = 0.0f;
    int flag = 0;
    char text[kMaxExpression + 1];

    m_failure = 0;
    if (!LowerCopy(expr, text))
        m_failure = kErrorSyntax; // more than 511 characters: refused before any evaluation

    if (!m_failure)
    {
        m_pos = text;
        while (*m_pos == ' ' || *m_pos == '\t')
            ++m_pos;
        Parse();
        if (!m_failure && m_tokenKind == kTokEnd)
            m_failure = kErrorEmpty;
        if (!m_failure)
            flag = ParseAssignment(&value);
    }
    m_pos = nullptr;
    m_numBegin = m_numEnd = nullptr;

    if (m_failure)
    {
        m_errorCode = m_failure;
        if (result)
            *result = 0.0f;
        return m_failure;
    }
    if (result)
        *result = value;
    if (assigned)
        *assigned = flag;
    return 0;
}

bool Evaluator::LowerCopy(const char* expr, char* text)
{
    const size_t n = expr ? strnlen(expr, kMaxExpression + 1) : 0;
    if (n > kMaxExpression)
        return false;
    for (size_t i = 0; i < n; ++i)
        text[i] = lowerAscii(expr[i]);
    text[n] = 0;
    return true;
}

// Blanks before the token are skipped by the previous call (or by Evaluate before the first).
void Evaluator::Parse()
{
    const char* p = m_pos;

    switch (classOf(*p))
    {
    case kEndOfText:
        m_tokenKind = kTokEnd;
        m_token[0] = 0;
        break; // p stays on the terminator: reading past the end yields the end again
    case kDelimiter:
        m_tokenKind = kTokDelimiter;
        m_token[0] = *p++;
        m_token[1] = 0;
        break;
    case kNumberChar:
    {
        // The token is the whole run, read where it stands in the text; no cut applies.
        m_tokenKind = kTokNumber;
        m_token[0] = *p;
        m_numBegin = p;
        while (isNumberChar(*p))
            ++p;
        m_numEnd = p;
        break;
    }
    case kNameStart:
    {
        // The first 15 characters, zero-padded, assembled as two words; the rest of the run is
        // skipped.
        m_tokenKind = kTokName;
        uint64_t lo = 0, hi = 0;
        for (int n = 0; isNameChar(*p); ++p, ++n)
        {
            const uint64_t c = static_cast<unsigned char>(*p);
            if (n < 8)
                lo |= c << (8 * n);
            else if (n < kMaxName)
                hi |= c << (8 * (n - 8));
        }
        std::memcpy(m_token, &lo, 8);
        std::memcpy(m_token + 8, &hi, 8);
        break;
    }
    default:
        m_tokenKind = kTokEnd;
        m_token[0] = 0;
        Fail(kErrorSyntax);
        return;
    }

    while (*p == ' ' || *p == '\t')
        ++p;
    m_pos = p;
}

// The longest prefix digits "." digits of the number token's run, read as the "C" locale's atof
// would read it (correctly rounded to double; "." alone is 0), then rounded to float.
float Evaluator::ReadNumber() const
{
    // Up to 15 digits form an integer w below 2^53 and 10^k (k fraction digits) is exact, so the
    // one correctly rounded division w / 10^k is the correctly rounded reading.
    static const double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = m_numBegin;
    uint64_t w = 0;
    int digits = 0, fraction = 0;
    for (; p < m_numEnd && *p != '.'; ++p)
        if (++digits <= 15)
            w = w * 10 + static_cast<uint64_t>(*p - '0');
    if (p < m_numEnd)
        for (++p; p < m_numEnd && *p != '.'; ++p, ++fraction)
            if (++digits <= 15)
                w = w * 10 + static_cast<uint64_t>(*p - '0');
    if (digits <= 15)
        return static_cast<float>(static_cast<double>(w) / kPow10[fraction]);

    double d = 0.0;
    const std::from_chars_result r =
        std::from_chars(m_numBegin, m_numEnd, d, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range)
    {
        // Too large for a double gives an infinity, as atof does; too small gives zero (any double
        // that small rounds to float zero anyway). A value is too large when a non-zero digit
        // comes before the ".".
        d = 0.0;
        for (const char* c = m_numBegin; c < r.ptr && *c != '.'; ++c)
            if (*c != '0')
            {
                d = HUGE_VAL;
                break;
            }
    }
    else if (r.ec != std::errc())
        d = 0.0;
    return static_cast<float>(d);
}

int Evaluator::ParseAssignment(float* r)
{
    if (m_tokenKind == kTokName && *m_pos == '=')
    {
        char name[16];
        std::memcpy(name, m_token, 16);
        Parse(); // the "="
        if (m_failure)
            return 0;
        Parse();
        if (m_failure)
            return 0;
        if (m_tokenKind == kTokEnd)
        {
            ClearKey(name);
            return 1;
        }
        ParseSum(r);
        if (m_failure)
            return 0;
        if (!SetKey(name, *r))
            Fail(kErrorTableFull);
        return 1;
    }
    ParseSum(r);
    return 0;
}

void Evaluator::ParseSum(float* r)
{
    ParseProduct(r);
    while (!m_failure && m_tokenKind == kTokDelimiter && (m_token[0] == '+' || m_token[0] == '-'))
    {
        const char op = m_token[0];
        Parse();
        if (m_failure)
            return;
        float h = 0.0f;
        ParseProduct(&h);
        if (m_failure)
            return;
        *r = (op == '+') ? Add(*r, h) : *r - h;
    }
}

void Evaluator::ParseProduct(float* r)
{
    ParsePower(r);
    while (!m_failure && m_tokenKind == kTokDelimiter &&
           (m_token[0] == '*' || m_token[0] == '/' || m_token[0] == '%'))
    {
        const char op = m_token[0];
        Parse();
        if (m_failure)
            return;
        float h = 0.0f;
        ParsePower(&h);
        if (m_failure)
            return;
        if (op == '*')
            *r = Multiply(*r, h);
        else if (op == '/')
            *r = *r / h;
        else
            *r = std::fmod(*r, h);
    }
}

void Evaluator::ParsePower(float* r)
{
    ParseSign(r);
    if (!m_failure && IsDelimiter('^'))
    {
        Parse();
        if (m_failure)
            return;
        float h = 0.0f;
        ParseSign(&h);
        if (m_failure)
            return;
        *r = std::pow(*r, h);
    }
}

void Evaluator::ParseSign(float* r)
{
    if (m_tokenKind == kTokDelimiter && (m_token[0] == '+' || m_token[0] == '-'))
    {
        const char op = m_token[0];
        Parse();
        if (m_failure)
            return;
        ParseAtom(r);
        if (!m_failure && op == '-')
            *r = -*r; // a sign-bit flip: -0 is negative zero
        return;
    }
    ParseAtom(r);
}

void Evaluator::ParseAtom(float* r)
{
    switch (m_tokenKind)
    {
    case kTokDelimiter:
        if (m_token[0] != '(')
            break;
        Parse();
        if (m_failure)
            return;
        if (IsDelimiter(')'))
            return Fail(kErrorEmptyArgument);
        ParseAssignment(r);
        if (m_failure)
            return;
        if (!IsDelimiter(')'))
            return Fail(kErrorParenthesis);
        Parse();
        return;
    case kTokNumber:
        *r = ReadNumber();
        Parse();
        return;
    case kTokName:
        if (*m_pos == '(')
            return FunctionCall(r);
        if (const Entry* e = FindKey(m_token))
        {
            *r = e->value;
            Parse();
            return;
        }
        return Fail(kErrorUnknownName);
    default:
        break;
    }
    Fail(kErrorSyntax);
}

const Evaluator::Function* Evaluator::FindFunction(const char* name) const
{
    const NameKey key = keyAt(name);
    const Function* f = m_funcs;
    while (f->name[0] && !matches(f->name, key))
        ++f;
    return f->name[0] ? f : nullptr;
}

void Evaluator::FunctionCall(float* r)
{
    const Function* f = FindFunction(m_token);
    if (!f)
        return Fail(kErrorUnknownFunction);

    Parse(); // the "("
    if (m_failure)
        return;
    float args[4];
    int count = 0;
    for (;;)
    {
        Parse();
        if (m_failure)
            return;
        if (IsDelimiter(',') || IsDelimiter(')'))
            return Fail(kErrorEmptyArgument);
        args[count] = 0.0f;
        ParseAssignment(&args[count]);
        if (m_failure)
            return;
        if (++count == 4 || !IsDelimiter(','))
            break;
    }
    Parse(); // taken in place of ")", whatever it is
    if (m_failure)
        return;
    if (count != f->args)
        return Fail(kErrorArgumentCount);
    *r = (f->args == 2) ? f->f2(args[0], args[1]) : f->f1(args[0]);
}

#if !defined(__x86_64__)
__attribute__((noinline)) float Evaluator::Add(float x, float y)
{
    return x + y;
}

__attribute__((noinline)) float Evaluator::Multiply(float x, float y)
{
    return x * y;
}
#endif

// ---- built-in functions (float in, float out; the std:: overloads taking float are the
// single-precision library functions) ----

float Evaluator::f_sin(float x)
{
    return std::sin(x);
}
float Evaluator::f_cos(float x)
{
    return std::cos(x);
}
float Evaluator::f_tan(float x)
{
    return std::tan(x);
}
float Evaluator::f_asin(float x)
{
    return std::asin(x);
}
float Evaluator::f_acos(float x)
{
    return std::acos(x);
}
float Evaluator::f_atan(float x)
{
    return std::atan(x);
}
float Evaluator::f_sinh(float x)
{
    return std::sinh(x);
}
float Evaluator::f_cosh(float x)
{
    return std::cosh(x);
}
float Evaluator::f_tanh(float x)
{
    return std::tanh(x);
}
float Evaluator::f_exp(float x)
{
    return std::exp(x);
}
float Evaluator::f_exp2(float x)
{
    return std::exp2(x);
}
float Evaluator::f_log(float x)
{
    return std::log(x);
}
float Evaluator::f_log2(float x)
{
    return std::log2(x);
}
float Evaluator::f_pow(float x, float y)
{
    return std::pow(x, y);
}
float Evaluator::f_sqrt(float x)
{
    return std::sqrt(x);
}
float Evaluator::f_floor(float x)
{
    return std::floor(x);
}
float Evaluator::f_ceil(float x)
{
    return std::ceil(x);
}
float Evaluator::f_abs(float x)
{
    return std::fabs(x);
}
float Evaluator::f_hypot(float x, float y)
{
    return std::hypot(x, y);
}
float Evaluator::f_mod(float x, float y)
{
    return std::fmod(x, y);
}
float Evaluator::f_exp10(float x)
{
    return std::exp2(x * 3.321928f);
}
float Evaluator::f_log10(float x)
{
    return std::log2(x) * 0.30103f;
}
float Evaluator::f_sgn(float x)
{
    return (x < 0.0f) ? -1.0f : 1.0f;
}
float Evaluator::f_min(float x, float y)
{
    return (y < x) ? y : x;
}
float Evaluator::f_max(float x, float y)
{
    return (y > x) ? y : x;
}

// The angle of a point folded into one quadrant, in turns from that quadrant's base: with P and
// Q its coordinates there, N / D is the tangent of the angle within its octant (0 when both are 0).
static float quadrantTurns(float p, float q, float base)
{
    float d, n;
    if (q > p)
    {
        d = q;
        n = p;
    }
    else
    {
        d = p + q;
        n = p - q;
    }
    if (d == 0.0f)
        return 0.0f;
    if (!(p < q))
        base = base + 0.125f;
    return polyT(n / d) + base;
}

// Angle of (x, y) in turns, 0 to 1: the point is first turned into the upper half plane.
float Evaluator::f_turns(float x, float y)
{
    const bool below = y < 0.0f;
    const float xs = below ? -x : x;
    if (xs > 0.0f)
        return quadrantTurns(std::fabs(y), xs, below ? 0.5f : 0.0f);
    return quadrantTurns(-xs, std::fabs(y), below ? 0.75f : 0.25f);
}

// The same angle in radians, -pi to pi: the upper half plane's angle, negated below the x axis.
float Evaluator::f_arg(float x, float y)
{
    const float t =
        x > 0.0f ? quadrantTurns(std::fabs(y), x, 0.0f) : quadrantTurns(-x, std::fabs(y), 0.25f);
    return t * ((y < 0.0f) ? -6.2831855f : 6.2831855f);
}

float Evaluator::f_cost(float x)
{
    float f = x - std::floor(x);
    if (f < 0.0f)
        f = f + 1.0f;
    const float b = std::fabs(f - 0.5f) - 0.25f;
    const float s = polyS(std::fabs(b));
    return (b > 0.0f) ? s : -s;
}

float Evaluator::f_sint(float x)
{
    float f = x - std::floor(x);
    if (f < 0.0f)
        f = f + 1.0f;
    f = f - 0.5f;
    const float a = std::fabs(std::fabs(f) - 0.25f);
    const float c = polyC(a);
    return (f > 0.0f) ? -c : c;
}

float Evaluator::f_tant(float x)
{
    const float b = x - 0.5f * std::floor(2.0f * x + 0.5f);
    const float s = (b < 0.0f) ? -1.0f : 1.0f;
    const float e = b * s;
    return polyS(e) / polyC(e) * s;
}

float Evaluator::f_rnd(float x, float y)
{
    const float fraction = static_cast<float>(std::rand()) * 4.656613e-10f; // 2^-31
    return x + (y - x) * fraction;
}
