// Evaluator's compiled form: Compile reads a formula once into a Program of float operations, and
// Run executes it, so that the formula modules do not tokenise the text again for each of the
// thousands of values of a sample.
//
// The compiler is the text reader's descent (Evaluator.cpp) with each computation replaced by the
// operation that performs it, appended where the reader would perform it. The text alone decides
// the reader's path; only two checks depend on the variables (a name that is neither a variable
// nor a constant, a table too full for an assignment) and they become steps of the program. So a
// run performs the reader's lookups, stores, frees and "rnd" draws in the reader's order, stops
// at the same step with the same code, and computes each value with the same float operation on
// the same operands. A text error (a character that begins no token, a missing operand, a wrong
// argument count, ...) ends the compilation as it ends the reading, and the program ends there
// with that code after everything the reader did before finding it.

#include "Evaluator.h"

#include <cmath>
#include <cstring>

class Evaluator::Compiler
{
public:
    Compiler(Evaluator& ev, Program& program) : m_ev(ev), m_program(program) {}

    // The reader's Evaluate after its length check, on the lower-cased text.
    void Text(const char* text)
    {
        m_ev.m_failure = 0;
        m_ev.m_pos = text;
        while (*m_ev.m_pos == ' ' || *m_ev.m_pos == '\t')
            ++m_ev.m_pos;
        m_ev.Parse();
        if (!m_ev.m_failure && m_ev.m_tokenKind == kTokEnd)
            m_ev.Fail(kErrorEmpty);
        if (!m_ev.m_failure)
            m_program.m_assigned = Assignment();
        Finish();
    }

    void Refused() { Emit(Program::kFail, kErrorSyntax); }

    bool Overflowed() const { return m_overflow; }

private:
    void Finish()
    {
        if (m_ev.m_failure)
            Emit(Program::kFail, static_cast<uint16_t>(m_ev.m_failure));
        else
            Emit(Program::kEnd);
        m_ev.m_pos = nullptr;
        m_ev.m_numBegin = m_ev.m_numEnd = nullptr;
        m_ev.m_failure = 0;
    }

    Program::Op& Emit(Program::Code code, uint16_t arg = 0)
    {
        if (m_program.m_opCount == Program::kMaxOps)
        {
            m_overflow = true;
            return m_spare;
        }
        Program::Op& op = m_program.m_ops[m_program.m_opCount++];
        op.code = code;
        op.arg = arg;
        op.imm = 0.0f;
        return op;
    }

    // The index of a name in the program's table, entered on first use.
    uint16_t NameIndex(const char* key)
    {
        for (int i = 0; i < m_program.m_nameCount; ++i)
            if (std::memcmp(m_program.m_names[i].key, key, 16) == 0)
                return static_cast<uint16_t>(i);
        if (m_program.m_nameCount == Program::kMaxNames)
        {
            m_overflow = true;
            return 0;
        }
        Program::Name& n = m_program.m_names[m_program.m_nameCount];
        std::memcpy(n.key, key, 16);
        n.layout = 0;
        n.slot = -1;
        return static_cast<uint16_t>(m_program.m_nameCount++);
    }

    bool Failed() const { return m_ev.m_failure != 0; }
    bool IsDelimiter(char c) const { return m_ev.IsDelimiter(c); }

    int Assignment()
    {
        if (m_ev.m_tokenKind == kTokName && *m_ev.m_pos == '=')
        {
            char name[16];
            std::memcpy(name, m_ev.m_token, 16);
            m_ev.Parse(); // the "="
            if (Failed())
                return 0;
            m_ev.Parse();
            if (Failed())
                return 0;
            if (m_ev.m_tokenKind == kTokEnd)
            {
                // The reader leaves the receiving value as it was: always a value not yet set, 0.
                Emit(Program::kFree, NameIndex(name));
                return 1;
            }
            Sum();
            if (Failed())
                return 0;
            Emit(Program::kStore, NameIndex(name));
            return 1;
        }
        Sum();
        return 0;
    }

    void Sum()
    {
        Product();
        while (!Failed() && m_ev.m_tokenKind == kTokDelimiter &&
               (m_ev.m_token[0] == '+' || m_ev.m_token[0] == '-'))
        {
            const char op = m_ev.m_token[0];
            m_ev.Parse();
            if (Failed())
                return;
            Product();
            if (Failed())
                return;
            Emit(op == '+' ? Program::kAdd : Program::kSubtract);
        }
    }

    void Product()
    {
        Power();
        while (!Failed() && m_ev.m_tokenKind == kTokDelimiter &&
               (m_ev.m_token[0] == '*' || m_ev.m_token[0] == '/' || m_ev.m_token[0] == '%'))
        {
            const char op = m_ev.m_token[0];
            m_ev.Parse();
            if (Failed())
                return;
            Power();
            if (Failed())
                return;
            Emit(op == '*'   ? Program::kMultiply
                 : op == '/' ? Program::kDivide
                             : Program::kRemainder);
        }
    }

    void Power()
    {
        Sign();
        if (!Failed() && IsDelimiter('^'))
        {
            m_ev.Parse();
            if (Failed())
                return;
            Sign();
            if (Failed())
                return;
            Emit(Program::kPower);
        }
    }

    void Sign()
    {
        if (m_ev.m_tokenKind == kTokDelimiter && (m_ev.m_token[0] == '+' || m_ev.m_token[0] == '-'))
        {
            const char op = m_ev.m_token[0];
            m_ev.Parse();
            if (Failed())
                return;
            Atom();
            if (!Failed() && op == '-')
                Emit(Program::kNegate);
            return;
        }
        Atom();
    }

    void Atom()
    {
        switch (m_ev.m_tokenKind)
        {
        case kTokDelimiter:
            if (m_ev.m_token[0] != '(')
                break;
            m_ev.Parse();
            if (Failed())
                return;
            if (IsDelimiter(')'))
                return m_ev.Fail(kErrorEmptyArgument);
            Assignment();
            if (Failed())
                return;
            if (!IsDelimiter(')'))
                return m_ev.Fail(kErrorParenthesis);
            m_ev.Parse();
            return;
        case kTokNumber:
            Emit(Program::kNumber).imm = m_ev.ReadNumber();
            m_ev.Parse();
            return;
        case kTokName:
            if (*m_ev.m_pos == '(')
                return Call();
            Emit(Program::kLoad, NameIndex(m_ev.m_token));
            m_ev.Parse();
            return;
        default:
            break;
        }
        m_ev.Fail(kErrorSyntax);
    }

    void Call()
    {
        const Function* f = m_ev.FindFunction(m_ev.m_token);
        if (!f)
            return m_ev.Fail(kErrorUnknownFunction);

        m_ev.Parse(); // the "("
        if (Failed())
            return;
        int count = 0;
        for (;;)
        {
            m_ev.Parse();
            if (Failed())
                return;
            if (IsDelimiter(',') || IsDelimiter(')'))
                return m_ev.Fail(kErrorEmptyArgument);
            Assignment();
            if (Failed())
                return;
            if (++count == 4 || !IsDelimiter(','))
                break;
        }
        m_ev.Parse(); // taken in place of ")", whatever it is
        if (Failed())
            return;
        if (count != f->args)
            return m_ev.Fail(kErrorArgumentCount);
        if (f->args == 2)
            Emit(Program::kCall2).f2 = f->f2;
        else
            Emit(Program::kCall1).f1 = f->f1;
    }

    Evaluator& m_ev;
    Program& m_program;
    bool m_overflow = false;
    Program::Op m_spare{}; // receives what does not fit
};

Evaluator::Program::Program()
{
    m_ops[0].code = kFail;
    m_ops[0].arg = kErrorEmpty;
    m_opCount = 1;
}

void Evaluator::Compile(const char* expr, Program& program)
{
    program.m_opCount = 0;
    program.m_nameCount = 0;
    program.m_assigned = 0;
    program.m_reread = false;
    program.m_text[0] = 0;

    Compiler compiler(*this, program);
    if (!LowerCopy(expr, program.m_text))
        return compiler.Refused(); // more than 511 characters: refused before any evaluation
    compiler.Text(program.m_text);
    program.m_reread = compiler.Overflowed();
}

int Evaluator::Run(Program& program, float* result, int* assigned)
{
    if (program.m_reread)
        return Evaluate(program.m_text, result, assigned);

    // The top value is kept apart from the rest; the first push stores a value nobody reads.
    float stack[Program::kMaxOps + 1];
    float* below = stack;
    float top = 0.0f;
    int code = 0;
    for (const Program::Op* op = program.m_ops;; ++op)
    {
        switch (op->code)
        {
        case Program::kNumber:
            *below++ = top;
            top = op->imm;
            continue;
        case Program::kLoad:
        {
            Program::Name& name = program.m_names[op->arg];
            if (name.layout != m_layout)
            {
                name.slot = FindSlot(name.key);
                name.layout = m_layout;
            }
            if (name.slot < 0)
            {
                code = kErrorUnknownName;
                break;
            }
            *below++ = top;
            top = SlotValue(name.slot);
            continue;
        }
        case Program::kAdd:
            top = Add(*--below, top);
            continue;
        case Program::kSubtract:
            top = *--below - top;
            continue;
        case Program::kMultiply:
            top = Multiply(*--below, top);
            continue;
        case Program::kDivide:
            top = *--below / top;
            continue;
        case Program::kRemainder:
            top = std::fmod(*--below, top);
            continue;
        case Program::kPower:
            top = std::pow(*--below, top);
            continue;
        case Program::kNegate:
            top = -top;
            continue;
        case Program::kCall1:
            top = op->f1(top);
            continue;
        case Program::kCall2:
        {
            const float x = *--below;
            top = op->f2(x, top);
            continue;
        }
        case Program::kStore:
            if (!SetKey(program.m_names[op->arg].key, top))
            {
                code = kErrorTableFull;
                break;
            }
            continue;
        case Program::kFree:
            ClearKey(program.m_names[op->arg].key);
            *below++ = top;
            top = 0.0f;
            continue;
        case Program::kFail:
            code = op->arg;
            break;
        case Program::kEnd:
            if (result)
                *result = top;
            if (assigned)
                *assigned = program.m_assigned;
            return 0;
        }
        break;
    }
    m_errorCode = code;
    if (result)
        *result = 0.0f;
    return code;
}
