#pragma once

// Evaluator: the value of one line of formula text, such as "sin(x * pi2) * a + b", as a 32-bit
// float. Every Evaluate call reads the text afresh (a tokeniser and a six-level recursive descent
// compute while they parse); there is no compiled form. The owner fills the variable table between
// calls (the formula modules set "x", "a" and "b").
//
// Grammar, from the loosest binding to the tightest:
//   assignment  name = sum          (also inside parentheses and arguments; its value is the value
//                                    assigned; "name =" with nothing after it frees the variable)
//   sum         product {(+|-) product}
//   product     power {(*|/|%) power}      "%" is fmodf, the sign of the dividend
//   power       signed [^ signed]          only one "^": 2^3^2 is 8
//   signed      [+|-] operand              one sign, binding tighter than "^": -2^2 is 4
//   operand     ( assignment ) | number | name | name ( assignment {, assignment} )
// The descent stops at the first token no level accepts; the rest of the text is ignored (2 3 is
// 2). The token after a function's last argument is consumed in place of ")" without being compared
// with it (sin(0.5 is sin 0.5). Numbers are digits "." digits, no exponent (1e3 is 1). Names,
// constants and function names are case-insensitive; only the first 15 characters of a name count.
// A variable hides a constant of the same name; a name followed by "(" is always a call.
//
// Arithmetic is IEEE single precision throughout; a number is read through double precision (the
// "C" locale's decimal reading, whatever locale the process has set) and rounded to float.
// Mathematical domain errors are not errors: they yield NaN or an infinity.
//
// Result codes of Evaluate (0 is success):
//   1 a character that begins no token (anything but blanks, letters, digits, "_", "." and
//     % ( ) * + , - / = ^), an operand missing where one is expected, or a text of more than
//     511 characters
//   2 a parenthesised expression not followed by ")"
//   3 a name that is neither a variable nor a constant
//   4 an assignment needs a new variable and all 50 slots are in use
//   5 a name followed by "(" that is not a built-in function
//   6 a call with more or fewer arguments than the function takes
//   7 nothing between "(" and ")", or an argument that begins with "," or ")"
//   8 the text is empty or holds only blanks (space and tab)
// An error ends the evaluation where it is found; assignments made before it stay in effect.
// Errors travel back up the descent as a code, not as an exception: throwing would allocate the
// exception object, and the DSP formula module evaluates on the audio thread.
//
// Limits: an expression of more than 511 characters is refused with code 1 before anything is
// evaluated (no assignment in it takes place). A name token keeps its first 15 characters and
// skips the rest of its run. A number token is its whole run of digits and ".", however long, and
// is read from the text where it stands, so a long number keeps its magnitude and no 31-character
// cut applies to it. The deepest nesting the limit allows (510 parentheses) takes up to 160 KiB of
// stack in an optimised build, several times that under AddressSanitizer.
//
// Threads: no locking. One instance serves one owner on one thread at a time. "rnd" draws from the
// C library's process-wide rand(), which every evaluator shares and none seeds.
// Memory: an instance owns no heap memory; Evaluate allocates nothing (the expression copy lives
// on its stack, the token and the tables inside the instance).
class Evaluator
{
public:
    static constexpr int kMaxExpression = 511; // characters, without the terminator
    static constexpr int kMaxToken = 31;       // token buffer, without the terminator
    static constexpr int kMaxName = 15;        // significant characters of a name
    static constexpr int kVarSlots = 50;

    static constexpr int kErrorSyntax = 1;
    static constexpr int kErrorParenthesis = 2;
    static constexpr int kErrorUnknownName = 3;
    static constexpr int kErrorTableFull = 4;
    static constexpr int kErrorUnknownFunction = 5;
    static constexpr int kErrorArgumentCount = 6;
    static constexpr int kErrorEmptyArgument = 7;
    static constexpr int kErrorEmpty = 8;

    Evaluator();
    virtual ~Evaluator();

    // Evaluates the NUL-terminated text `expr` (a null pointer counts as the empty text). Returns 0
    // and the value in *result, with *assigned 1 when the whole expression was an assignment, else
    // 0; or returns an error code 1 to 8 with *result 0 and *assigned not written. Null result or
    // flag pointers are allowed (the value or flag is then dropped).
    int Evaluate(const char* expr, float* result, int* assigned);

    // Names given to these operations are taken as an expression takes them: letters A-Z as a-z,
    // and only the first 15 characters. The empty name (or a null pointer) names no variable.

    // 1 when the variable was created or updated, 0 when the name is new and all 50 slots are in
    // use (or the name is empty). A new name goes into the first free slot, even when the same name
    // sits in a later slot; the front one is then the one seen until it is freed.
    int SetValue(const char* name, float value);
    // 1 and the value of the first variable of that name, else of the constant of that name; 0 and
    // *value untouched when neither exists.
    int GetValue(const char* name, float* value) const;
    // 1 when the first variable of that name was freed, else 0.
    int ClearVar(const char* name);
    // Frees all 50 slots and sets their values to 0.
    void ClearAllVars();

private:
    // A name of at most 15 characters, zero-padded to 16 bytes so that names compare as two words.
    struct Entry
    {
        char name[kMaxName + 1];
        float value;
    };
    using Fn1 = float (*)(float);
    using Fn2 = float (*)(float, float);
    struct Function
    {
        char name[kMaxName + 1];
        int args;
        Fn1 f1; // set when args is 1
        Fn2 f2; // set when args is 2
    };
    enum TokenKind
    {
        kTokEnd = 0,
        kTokName = 1,
        kTokDelimiter = 2,
        kTokNumber = 3
    };

    // Recursive descent, loosest binding first: an optional "name =" assignment (1 when one was
    // made), then + and -, then * / %, then ^, then a leading sign, then a number, name,
    // function call or parenthesised expression.
    void Parse();
    int ParseAssignment(float* r);
    void ParseSum(float* r);
    void ParseProduct(float* r);
    void ParsePower(float* r);
    void ParseSign(float* r);
    void ParseAtom(float* r);
    void FunctionCall(float* r);
    float ReadNumber() const;

    bool IsDelimiter(char c) const { return m_tokenKind == kTokDelimiter && m_token[0] == c; }
    void Fail(int code) { m_failure = code; }
    // The same on a zero-padded 16-byte name that is not empty.
    int SetKey(const char* name, float value);
    const Entry* FindKey(const char* name) const;
    int ClearKey(const char* name);

    static float f_sin(float x);
    static float f_cos(float x);
    static float f_tan(float x);
    static float f_asin(float x);
    static float f_acos(float x);
    static float f_atan(float x);
    static float f_sinh(float x);
    static float f_cosh(float x);
    static float f_tanh(float x);
    static float f_exp(float x);
    static float f_exp2(float x);
    static float f_log(float x);
    static float f_log2(float x);
    static float f_pow(float x, float y);
    static float f_sqrt(float x);
    static float f_floor(float x);
    static float f_ceil(float x);
    static float f_abs(float x);
    static float f_hypot(float x, float y);
    static float f_mod(float x, float y);
    static float f_exp10(float x);
    static float f_log10(float x);
    static float f_sgn(float x);
    static float f_min(float x, float y);
    static float f_max(float x, float y);
    static float f_turns(float x, float y);
    static float f_arg(float x, float y);
    static float f_cost(float x);
    static float f_sint(float x);
    static float f_tant(float x);
    static float f_rnd(float x, float y);

    static const Function kFunctionTable[33];

    int m_errorCode = 0; // code of the last failed Evaluate
    Entry m_vars[kVarSlots];
    int m_varEnd = 0;  // slots from this index on are all free
    Entry m_consts[5]; // four constants and an entry with the empty name that ends the table

    // Parser state, meaningful only during Evaluate. m_pos points into Evaluate's copy of the text
    // and rests on the first non-blank character after the current token.
    const char* m_pos = nullptr;
    char m_token[kMaxToken + 1]; // a name zero-padded through byte 15, or a delimiter
    int m_tokenKind = kTokEnd;
    const char* m_numBegin = nullptr; // a number token: its whole run in the text
    const char* m_numEnd = nullptr;
    int m_failure = 0; // error code found during this Evaluate, 0 while none

    Function m_funcs[33]; // 32 built-ins and an entry with the empty name that ends the table
};
