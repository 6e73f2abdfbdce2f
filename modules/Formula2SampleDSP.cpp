// QV_Formula2SplDSP: fills a sample with a formula in x on the audio thread and sends it on pin 4.
//
// x runs over [0, 1) in `length` equal steps; "a" and "b" are the values of pins 1 and 2; each
// value is clamped to [-1, 1] (NaN gives 0). A formula that fails at x = 0, an empty formula or a
// length outside 10..4096 sends the empty sample. Variables live in the module's one Evaluator for
// its whole life, so a variable the formula assigns carries over from one recalculation to the
// next.
//
// Throttle: every input change marks a recalculation pending; the block routine computes only when
// its frame counter is at 0, and the counter wraps every 100 ms of audio, so at most one
// computation runs per 100 ms. With nothing pending at a wrap the module lets itself sleep; the
// counter keeps its count across sleep, so the first computation after a wake-up comes when the
// counter next wraps (0 to 100 ms later).
//
// Audio thread only. The sample buffer is reserved for the longest sample at construction, so a
// recalculation allocates nothing; the formula text allocates only when a longer one arrives than
// ever before (as the text pin itself does).
#include "Evaluator.h"
#include "FormulaFill.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cwchar>
#include <string>
#include <vector>

namespace
{
constexpr int kMinLength = 10;
constexpr int kMaxLength = 4096;
constexpr float kRecalcMilliseconds = 100.0f;
// Keeps the interval's float-to-int conversion defined for any rate a host may report.
constexpr float kMaxInterval = 1.0e9f;

// The C library's wide-to-multibyte conversion in the process's current locale (restartable form,
// so no hidden shared state). A text holding a character the locale cannot represent, or one
// whose storage cannot be had, becomes empty.
void toMultibyte(const std::wstring& text, std::string& out)
{
    std::mbstate_t state{};
    const wchar_t* src = text.c_str();
    const size_t n = std::wcsrtombs(nullptr, &src, 0, &state);
    if (n == static_cast<size_t>(-1))
    {
        out.clear();
        return;
    }
    try
    {
        out.resize(n);
    }
    catch (...)
    {
        out.clear();
        return;
    }
    state = std::mbstate_t{};
    src = text.c_str();
    if (n > 0)
        std::wcsrtombs(&out[0], &src, n, &state);
}
} // namespace

class QV_Formula2SplDSP : public MpBase2
{
    StringInPin pinFormula;
    FloatInPin pinA;
    FloatInPin pinB;
    IntInPin pinLength; // samples
    qv::SampleOutPin pinSample;

    std::string formula_; // pin 0 as multibyte text
    Evaluator evaluator_;
    std::vector<float> sample_; // size: the last computed length; capacity kMaxLength
    int length_ = 0;            // 10..4096, or 0 for the empty sample
    int blockCounter_ = 0;      // frames since the counter last wrapped
    int interval_ = 0;          // frames in 100 ms; 0 until open, so the counter wraps every block
    bool pending_ = false;      // an input changed since the last computation

public:
    QV_Formula2SplDSP()
    {
        initializePin(pinFormula);
        initializePin(pinA);
        initializePin(pinB);
        initializePin(pinLength);
        initializePin(pinSample);
        sample_.reserve(kMaxLength);
        formula_.reserve(Evaluator::kMaxExpression + 1);
        setSubProcess(&QV_Formula2SplDSP::subProcess);
    }

    gmpi::ReturnCode open() override
    {
        const float frames = getSampleRate() / 1000.0f * kRecalcMilliseconds;
        interval_ =
            frames >= 0.0f ? static_cast<int>(frames < kMaxInterval ? frames : kMaxInterval) : 0;
        return MpBase2::open();
    }

    void onSetPins() override
    {
        if (pinFormula.isUpdated())
            toMultibyte(pinFormula.getValue(), formula_);
        if (pinA.isUpdated())
            evaluator_.SetValue("a", pinA.getValue());
        if (pinB.isUpdated())
            evaluator_.SetValue("b", pinB.getValue());
        if (pinLength.isUpdated())
        {
            const int n = pinLength.getValue();
            length_ = n >= kMinLength && n <= kMaxLength ? n : 0;
        }
        pending_ = true;
        setSleep(false);
    }

    void subProcess(int sampleFrames)
    {
        if (blockCounter_ == 0)
        {
            if (pending_)
            {
                reCalc(getBlockPosition());
                pending_ = false;
            }
            else
                setSleep(true);
        }
        blockCounter_ += sampleFrames;
        if (blockCounter_ >= interval_)
            blockCounter_ = 0;
    }

    // Fills the sample and sends it on pin 4 at `blockPosition` of the current block.
    void reCalc(int blockPosition)
    {
        qv::fillFormulaSample(evaluator_, formula_, length_, sample_);
        pinSample.send(sample_.data(), static_cast<int>(sample_.size()), blockPosition);
    }
};

namespace
{
auto r = gmpi::Register<QV_Formula2SplDSP>::withId(L"QV_Formula2SplDSP");
}
