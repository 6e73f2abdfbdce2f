// QV_Formula2SplGUI: fills a sample with a formula in x in the editor and transmits it on pin 4.
//
// x runs over [0, 1) in `length` equal steps; "a" and "b" are the values of pins 1 and 2; each
// value is clamped to [-1, 1] (NaN gives 0). A formula that fails at x = 0, an empty formula or a
// length below 10 transmits the empty sample. Variables live in the module's one Evaluator for its
// whole life, so a variable the formula assigns carries over from one recalculation to the next.
//
// Nothing is sent until the formula, a, b and the length have each been received once. Then the
// first change after a quiet spell is computed at once and starts a 100 ms one-shot timer; changes
// that arrive while it runs are gathered into one computation when it fires.
//
// Length: no upper limit of its own, but the host's pin transmit counts bytes in 32 bits, so a
// length above 536870911 values (2 GiB) cannot travel and sends the empty sample without computing;
// so does a length whose buffer cannot be allocated. A buffer grown far beyond the current length
// is given back, so one huge sample does not keep its memory for the module's life.
//
// Editor thread only: handlers and the timer call-back both arrive there, so no flag needs a lock.
#include "Evaluator.h"
#include "FormulaFill.h"
#include "SamplePins.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int kMinLength = 10;
constexpr int kThrottleMilliseconds = 100;
// Storage kept beyond the current length: up to twice the length, or this many values.
constexpr size_t kKeptCapacity = size_t{1} << 20;
} // namespace

class QV_Formula2SplGUI : public SeGuiInvisibleBase, public TimerClient
{
    StringGuiPin pinFormula;
    MpGuiPin<float> pinA;
    MpGuiPin<float> pinB;
    MpGuiPin<int> pinLength;    // samples
    qv::SampleGuiPin pinSample; // output, sent with pinTransmit; a value the host sets is unused

    std::string formula_; // pin 0 as UTF-8
    Evaluator evaluator_;
    std::vector<float> sample_; // size: the last computed length
    int length_ = 0;            // 10 or more, or 0 for the empty sample

    bool formulaReceived_ = false;
    bool aReceived_ = false;
    bool bReceived_ = false;
    bool lengthReceived_ = false;
    bool timerRunning_ = false;
    bool pending_ = false; // a change arrived while the timer ran

public:
    QV_Formula2SplGUI()
    {
        initializePin(pinFormula, &QV_Formula2SplGUI::onSetFormula);
        initializePin(pinA, &QV_Formula2SplGUI::onSetA);
        initializePin(pinB, &QV_Formula2SplGUI::onSetB);
        initializePin(pinLength, &QV_Formula2SplGUI::onSetLength);
        initializePin(pinSample);
    }

    void onSetFormula()
    {
        formulaReceived_ = true;
        formula_ = pinFormula.getValueUtf8();
        reCalc();
    }

    void onSetA()
    {
        aReceived_ = true;
        evaluator_.SetValue("a", pinA.getValue());
        reCalc();
    }

    void onSetB()
    {
        bReceived_ = true;
        evaluator_.SetValue("b", pinB.getValue());
        reCalc();
    }

    void onSetLength()
    {
        lengthReceived_ = true;
        const int n = pinLength.getValue();
        length_ = n >= kMinLength ? n : 0;
        reCalc();
    }

    // The throttle: computes at once when no timer runs, else leaves the change to the timer.
    void reCalc()
    {
        if (!(formulaReceived_ && aReceived_ && bReceived_ && lengthReceived_))
            return;
        if (timerRunning_)
        {
            pending_ = true;
            return;
        }
        timerRunning_ = true;
        pending_ = false;
        StartTimer(kThrottleMilliseconds);
        reCalc2();
    }

    // Fills the sample and transmits it on pin 4.
    void reCalc2()
    {
        const int length = qv::sendableLength(length_);
        if (sample_.capacity() > kKeptCapacity &&
            sample_.capacity() / 2 > static_cast<size_t>(length))
            std::vector<float>().swap(sample_);
        try
        {
            qv::fillFormulaSample(evaluator_, formula_, length, sample_);
        }
        catch (...) // no memory for the buffer
        {
            std::vector<float>().swap(sample_);
        }
        pinTransmit(4, static_cast<int32_t>(sample_.size() * sizeof(float)),
                    sample_.empty() ? nullptr : sample_.data(), 0);
    }

    bool OnTimer() override
    {
        timerRunning_ = false;
        if (pending_)
            reCalc2();
        pending_ = false;
        return false;
    }
};

namespace
{
auto r = gmpi::Register<QV_Formula2SplGUI>::withId(L"QV_Formula2SplGUI");
}
