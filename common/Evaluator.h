#pragma once

#include <cstdint>

// Evaluator: the value of one line of formula text, such as "sin(x * pi2) * a + b", as a 32-bit
// float. Every Evaluate call reads the text afresh (a tokeniser and a six-level recursive descent
// compute while they parse). For one formula evaluated many times, Compile reads the text once into
// a Program and Run executes it: the same values, codes, flags and variable changes as Evaluate on
// that text, in the same order (see Program below). The owner fills the variable table between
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
// Memory: an instance owns no heap memory; Evaluate, Compile and Run allocate nothing (the
// expression copy lives on Evaluate's stack, the token and the tables inside the instance, a
// Program wherever its owner puts it) and none of them throws.
class Evaluator
{
public:
    class Program;
    class VariableRef;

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

    // Reads `expr` (as Evaluate takes it) into `program`, replacing what it held. Evaluates
    // nothing and changes no variable; an error in the text becomes part of the program, to be
    // reported by Run where Evaluate would report it.
    void Compile(const char* expr, Program& program);
    // Evaluate on the text `program` was compiled from, without reading the text again: the same
    // return, *result and *assigned, the same assignments and frees before an error, the same
    // draws of "rnd", each operation in the same float precision. A program may run on any
    // evaluator; it follows that evaluator's variables as they change.
    int Run(Program& program, float* result, int* assigned);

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
    // SetValue(name, value) for the name `ref` was made from, without reading the name again.
    int SetValue(VariableRef& ref, float value);
    // True when both evaluators hold the same names in the same slots with the same values, bit
    // for bit (free slots included): what tells two ways of evaluating apart.
    bool SameVariables(const Evaluator& other) const;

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

    class Compiler;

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
    // The first function of that zero-padded name in table order, or nullptr.
    const Function* FindFunction(const char* name) const;
    // Evaluate's first step: `expr` (null is the empty text) lower-cased into `text`, which holds
    // kMaxExpression + 1 characters; false, with nothing copied, when it is longer than that.
    static bool LowerCopy(const char* expr, char* text);

    bool IsDelimiter(char c) const { return m_tokenKind == kTokDelimiter && m_token[0] == c; }
    void Fail(int code) { m_failure = code; }
    // The same on a zero-padded 16-byte name that is not empty.
    int SetKey(const char* name, float value);
    const Entry* FindKey(const char* name) const;
    int ClearKey(const char* name);
    // The slot of FindKey's answer: a variable's index, kVarSlots + a constant's index, or -1.
    int FindSlot(const char* name) const;
    float SlotValue(int slot) const
    {
        return slot < kVarSlots ? m_vars[slot].value : m_consts[slot - kVarSlots].value;
    }
    // Sum and product for both ways of evaluating. When both operands are NaN the result is one
    // of them, and a compiler may swap the operands of + and * as it likes; these fix the choice
    // for both ways: the left operand's NaN, as the text reader has always given on x86-64.
#if defined(__x86_64__)
    static float Add(float x, float y)
    {
        asm("addss %1, %0" : "+x"(x) : "x"(y)); // keeps the destination's NaN
        return x;
    }
    static float Multiply(float x, float y)
    {
        asm("mulss %1, %0" : "+x"(x) : "x"(y));
        return x;
    }
#else
    // Out of line: one copy, so both ways make the compiler's one choice.
    static float Add(float x, float y);
    static float Multiply(float x, float y);
#endif
    // Called whenever a slot gains or loses its name.
    void NewLayout();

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
    int m_varEnd = 0; // slots from this index on are all free
    // Names the arrangement of names in the slots, unique across all evaluators of the process
    // (a copy shares it with its original, whose arrangement it has). Positions that a Program or
    // a VariableRef found for a name stay right while this is the stamp they were found under.
    uint64_t m_layout = 0;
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

// A formula read once by Evaluator::Compile. It holds the formula as a sequence of float
// operations in the order the text reader performs them (operands first, each operation when the
// reader would apply it), with each check the reader makes while it reads (an unknown name, a full
// table) at the place it makes it and a text error as a last step at the place it is found. Names
// are looked up again only when the evaluator's arrangement of names has changed since they were
// last found. About 17 KB, all inside the object: no heap memory. A default program is the empty
// text (Run returns 8). Run updates the program's record of where its names were found, so a
// program serves one thread at a time, as an evaluator does.
class Evaluator::Program
{
public:
    Program();

private:
    friend class Evaluator;

    enum Code : uint8_t
    {
        kNumber, // push imm
        kLoad,   // push the value of name `arg`, or fail with 3
        kAdd,    // the top two values replaced by their sum, difference, ...
        kSubtract,
        kMultiply,
        kDivide,
        kRemainder,
        kPower,
        kNegate, // flip the sign bit of the top value
        kCall1,  // the top value replaced by f1 of it
        kCall2,  // the top two values replaced by f2 of them
        kStore,  // name `arg` takes the top value (it stays), or fail with 4
        kFree,   // name `arg` is freed; push 0
        kFail,   // return error `arg`
        kEnd,    // return the top value
    };
    struct Op
    {
        Code code;
        uint16_t arg;
        union
        {
            float imm;
            Fn1 f1;
            Fn2 f2;
        };
    };
    struct Name
    {
        char key[16];        // zero-padded, as the tokeniser gives it
        uint64_t layout = 0; // the stamp `slot` was found under; 0 is never a stamp
        int slot = -1;       // as FindSlot gives it
    };

    // Every token adds at most one operation, and a text of 511 characters has at most 511
    // tokens; two names need a character between them.
    static constexpr int kMaxOps = kMaxExpression + 2;
    static constexpr int kMaxNames = (kMaxExpression + 1) / 2;

    Op m_ops[kMaxOps];
    int m_opCount = 0;
    Name m_names[kMaxNames];
    int m_nameCount = 0;
    int m_assigned = 0; // the flag of a successful run
    // Set when the text did not fit the tables above (the bounds say it cannot happen): Run then
    // reads m_text as Evaluate does.
    bool m_reread = false;
    char m_text[kMaxExpression + 1]; // the text, lower-cased
};

// A variable name read once, for Evaluator::SetValue(VariableRef&, float), which the fill calls
// for "x" before every value.
class Evaluator::VariableRef
{
public:
    explicit VariableRef(const char* name);

private:
    friend class Evaluator;
    char m_key[16];
    bool m_named;          // false for the empty name, which SetValue refuses
    uint64_t m_layout = 0; // the stamp m_slot was found under; 0 is never a stamp
    int m_slot = -1;
};
