// The colour text kernel and the drawing interface's sRGB table, directly: every colour pin of
// the displays and the marker reads its text through them.
#include "ColorText.h"
#include "Drawing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using GmpiDrawing::Color;

// Exact equality, with no tolerance: both colours must come out as the same floats. The checks are
// non-fatal, so one mismatch still lets the other components report.
void expectSame(const Color& got, const Color& want)
{
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.a, want.a);
}

TEST(ColorText, ReadsHexadecimalAarrggbbAsTheCLibraryDoes)
{
    const Color fallback(0.25f, 0.5f, 0.75f, 0.125f);
    struct Case
    {
        const wchar_t* text;
        uint32_t argb;
    };
    // Digits fill from the low end, so six of them leave the alpha byte zero: 008000 is fully
    // transparent green, not opaque.
    const Case cases[] = {
        {L"FF008000", 0xFF008000u},
        {L"80008000", 0x80008000u},
        {L"ff00ff00", 0xFF00FF00u},
        {L"0x80FF0000", 0x80FF0000u},
        {L"  \tFF123456", 0xFF123456u},
        {L"+FF000001", 0xFF000001u},
        {L"008000", 0x00008000u},
        {L"FF00GG00", 0x0000FF00u}, // stops at the first non-digit
        {L"nothing", 0u},
        {L"-1", 0xFFFFFFFFu},                   // negated as unsigned long
        {L"123456789", 0x23456789u},            // the low 32 bits
        {L"FFFFFFFFFFFFFFFFFFFF", 0xFFFFFFFFu}, // out of range: the largest value
    };
    for (const Case& c : cases)
    {
        // The value prints in decimal: a failure in the 008000 case is traced as 32768.
        SCOPED_TRACE(testing::Message() << c.argb);
        expectSame(qv::colorFromText(c.text, fallback), Color::FromArgb(c.argb));
    }
    // Empty text yields the fallback, while the non-empty "nothing" above yields zero.
    expectSame(qv::colorFromText(L"", fallback), fallback);
    // The explicit length keeps the leading null, so the string is not empty: parsing stops at
    // once and gives 0, not the fallback.
    expectSame(qv::colorFromText(std::wstring(L"\0FF", 3), fallback), Color::FromArgb(0));
}

TEST(ColorText, ComponentsAreLinearLightAndAlphaIsByteOver255)
{
    // Alpha skips the sRGB table: 0x80 becomes about 0.502, where the table would give about
    // 0.216.
    const Color c = Color::FromArgb(0x80FF4000u);
    EXPECT_EQ(c.a, 128.0f / 255.0f);
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_EQ(c.g, GmpiDrawing::SRGBPixelToLinear(0x40));
    EXPECT_EQ(c.b, 0.0f);
}

TEST(SrgbTable, FollowsTheStandardTransferFunction)
{
    // Below every entry, so that entry 0, which is 0.0, passes the strict increase check.
    float previous = -1.0f;
    for (int i = 0; i < 256; ++i)
    {
        const double s = i / 255.0;
        // The branches meet between 10 and 11: 10/255 is about 0.0392 and takes the linear one,
        // 11/255 about 0.0431 the power.
        const double want = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        const float got = GmpiDrawing::SRGBPixelToLinear(static_cast<uint8_t>(i));
        EXPECT_EQ(got, static_cast<float>(want)) << i;
        EXPECT_GT(got, previous) << i;
        previous = got;
    }
    EXPECT_EQ(GmpiDrawing::SRGBPixelToLinear(0), 0.0f);
    EXPECT_EQ(GmpiDrawing::SRGBPixelToLinear(255), 1.0f);
    EXPECT_NEAR(GmpiDrawing::SRGBPixelToLinear(128), 0.21586f, 1e-5);
}

} // namespace
