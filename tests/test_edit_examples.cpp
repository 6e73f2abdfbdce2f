// The editing and resampling example patches run as qvhost runs them: the resampled formula
// sample is the conversion of the formula's own sample bit for bit, and the edited file is the
// loaded one cropped, normalised and faded.
#include "Patch.h"
#include "Resample.h"
#include "wav_module_fixture.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using qvtest::floatBits;

struct Ran
{
    wavfx::TempDir dir;
    std::string out(const std::string& name) const { return dir.path("out/" + name); }
};

// Copies the patch into a fresh folder (with `input` as input.wav when given) and runs it.
void runExample(Ran& ran, const std::string& patch, const std::vector<float>* input)
{
    const auto& b = qvtest::pack();
    ASSERT_TRUE(b.bundle) << b.error;
    std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/examples/" + patch,
                               ran.dir.path(patch));
    if (input)
        wavmod::writeWav(ran.dir.path("input.wav"), {*input}, 48000);
    const qvh::Patch p = qvh::readPatchFile(ran.dir.path(patch), b.descriptions, ran.out(""));
    qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    const qvh::RunResult r = qvh::runPatch(p, e);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(e.faults().empty()) << e.faults().front();
}

TEST(EditExamples, FormulaResampledIsTheConversionOfTheFormulaSample)
{
    Ran ran;
    runExample(ran, "formula-resample-gui.json", nullptr);
    const wavmod::FileContent formula = wavmod::readWav(ran.out("formula-22050.wav"));
    const wavmod::FileContent resampled = wavmod::readWav(ran.out("formula-resampled.wav"));
    ASSERT_TRUE(formula.ok && resampled.ok);
    ASSERT_EQ(formula.wav.frameCount, 1000);
    EXPECT_EQ(resampled.wav.sampleRate, 48000);
    std::vector<float> expected;
    ASSERT_TRUE(
        qv::resampleInto(formula.wav.channels[0].data(), 1000, 22050.0f / 48000.0f, expected));
    EXPECT_EQ(expected.size(), 2176u);
    EXPECT_EQ(floatBits(resampled.wav.channels[0]), floatBits(expected));
}

TEST(EditExamples, LoadedFileIsCroppedNormalisedAndFaded)
{
    std::vector<float> input(4096);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * std::sin(static_cast<float>(i) * 0.0123f);
    Ran ran;
    runExample(ran, "sample-edit-gui.json", &input);
    const wavmod::FileContent f = wavmod::readWav(ran.out("sample-edited.wav"));
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.wav.frameCount, 2048);
    const std::vector<float>& v = f.wav.channels[0];

    float peak = 0.0f;
    for (size_t i = 1024; i <= 3071; ++i)
        peak = std::max(peak, std::fabs(input[i]));
    const float factor = (9.0f * 0.1f) / peak;
    // Untouched by the fades: the cropped values times the normalising factor, bit for bit.
    for (size_t i = 256; i < 1792; ++i)
        ASSERT_EQ(v[i], input[1024 + i] * factor) << i;
    // The fades begin and end at (about) zero and never raise a value.
    EXPECT_NEAR(v[0], 0.0f, 1e-6f);
    EXPECT_NEAR(v[2047], 0.0f, 1e-6f);
    for (size_t i : {size_t{1}, size_t{128}, size_t{255}, size_t{1792}, size_t{1900}, size_t{2046}})
        EXPECT_LE(std::fabs(v[i]), std::fabs(input[1024 + i] * factor)) << i;
}

} // namespace
