// The recording drawing context as a patch's "draw" output will use it: one JSON object per call,
// with brushes, figures and text formats written out; and the free path sink of the benchmarks.
#include "DisplayDriver.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace
{

// Replays the recorder's output through text, so the tests see what a reader of the stream would
// see. Parsing throws on a line that is not a complete JSON value, so a call spread over two lines
// fails the calling test.
std::vector<nlohmann::json> linesOf(const qvh::DrawRecorder& r, double time)
{
    std::ostringstream out;
    r.writeJsonLines(out, time);
    std::vector<nlohmann::json> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST(DrawRecorder, WritesEveryCallAsOneJsonLine)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    qvtest::DisplayDriver d("QV_SampleDisplayEdit");
    d.arrange(0.0f, 0.0f, 4.0f, 10.0f);
    d.setFloat(1, 10.0f);
    d.setFloats(0, {0.5f, -0.5f});
    const qvh::DrawRecorder& r = d.render();
    const auto lines = linesOf(r, 1.5);
    // Equal counts rule out calls that are dropped or written twice; the searches below would miss
    // either.
    ASSERT_EQ(lines.size(), r.calls().size());
    for (const auto& j : lines)
    {
        // Exact comparison works because 1.5, like the 2.5 expected below, has an exact binary
        // form and survives the trip through text.
        EXPECT_EQ(j.at("time").get<double>(), 1.5);
        EXPECT_TRUE(j.contains("op") && j.contains("target"));
    }
    const auto geometry =
        std::find_if(lines.begin(), lines.end(),
                     [](const nlohmann::json& j) { return j["op"] == "drawGeometry"; });
    // This has to be an ASSERT: the iterator is dereferenced next, and going on with the end
    // iterator would be undefined behaviour.
    ASSERT_NE(geometry, lines.end());
    const auto& figure = (*geometry)["figures"].at(0);
    EXPECT_EQ(figure["begin"], "hollow");
    EXPECT_EQ(figure["end"], "open");
    EXPECT_EQ(figure["start"], nlohmann::json::array({0.0, 2.5}));
    EXPECT_EQ(figure["lines"].size(), 3u);
    EXPECT_TRUE((*geometry)["brush"].contains("solid"));
    EXPECT_EQ((*geometry)["strokeWidth"], 1.0);
    const auto bitmap =
        std::find_if(lines.begin(), lines.end(),
                     [](const nlohmann::json& j) { return j["op"] == "drawBitmap"; });
    ASSERT_NE(bitmap, lines.end());
    // The destination is the whole arranged area, 0, 0 to 4, 10.
    EXPECT_EQ((*bitmap)["dest"], nlohmann::json::array({0.0, 0.0, 4.0, 10.0}));
    EXPECT_EQ((*bitmap)["interpolation"], 1);
    const auto fill = std::find_if(lines.begin(), lines.end(),
                                   [](const nlohmann::json& j) { return j["op"] == "fillRect"; });
    ASSERT_NE(fill, lines.end());
    EXPECT_EQ((*fill)["brush"]["gradient"]["stops"].size(), 2u);
    // A negative time leaves the key out altogether, while 1.5 above put it on every line.
    EXPECT_FALSE(linesOf(r, -1.0).front().contains("time"));
}

TEST(DrawRecorder, AFreeSinkKeepsNoFigures)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    qvtest::DisplayDriver d("QV_SampleDisplayEdit");
    // Set before the first render, so the figures are already discarded when the geometry is
    // built.
    d.recorder.setFreeSink(true);
    d.arrange(0.0f, 0.0f, 4.0f, 10.0f);
    d.setFloats(0, {0.5f, -0.5f});
    const qvh::DrawRecorder& r = d.render();
    const auto calls = r.callsOf("drawGeometry");
    ASSERT_EQ(calls.size(), 1u);
    // The call is still recorded and its geometry can still be looked up; only the figures are
    // missing.
    EXPECT_TRUE(r.geometry(calls[0].geometry)->figures.empty());
}

TEST(DrawRecorder, ObjectsAModuleKeepsOutliveTheRecorder)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    qvtest::DisplayDriver d("QV_SampleDisplayEdit");
    d.arrange(0.0f, 0.0f, 4.0f, 10.0f);
    d.setFloats(0, {0.5f, -0.5f});
    {
        // The inner scope destroys this recorder before the second render, so whatever the module
        // kept from it must stay usable on its own.
        qvh::DrawRecorder other;
        EXPECT_EQ(d.graphics()->render(other.context()), 0); // the module keeps its layers
    }
    const qvh::DrawRecorder& r = d.render(); // and draws them into another context
    EXPECT_EQ(r.callsOf("drawBitmap").size(), 2u);
    // No new target means the layers come from the first render and were not rebuilt for this
    // context.
    EXPECT_TRUE(r.callsOf("createTarget").empty());
}

// A display given a new sample before every render builds a new waveform geometry each time and
// releases the old one: the recorder forgets what was released once the calls that name it are
// cleared, so what it keeps does not grow with the number of renders; what a render drew can
// still be read until then.
TEST(DrawRecorder, WhatTheModuleReleasedIsForgottenWithTheCalls)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    qvtest::DisplayDriver d("QV_SampleDisplayEdit");
    d.arrange(0.0f, 0.0f, 40.0f, 20.0f);
    size_t keptAfterFirst = 0;
    int firstGeometry = -1;
    for (int i = 0; i < 200; ++i)
    {
        d.setFloats(0, {0.5f, -0.5f, 0.01f * float(i)});
        const qvh::DrawRecorder& r = d.render();
        const auto drawn = r.callsOf("drawGeometry");
        ASSERT_FALSE(drawn.empty());
        for (const auto& c : drawn)
            ASSERT_NE(r.geometry(c.geometry), nullptr) << "render " << i;
        if (i == 0)
        {
            keptAfterFirst = r.objectsKept();
            firstGeometry = drawn[0].geometry;
        }
        else
            ASSERT_LE(r.objectsKept(), keptAfterFirst) << "render " << i;
    }
    EXPECT_EQ(d.recorder.geometry(firstGeometry), nullptr);
    d.setFloats(0, {0.25f, -0.25f, 0.75f});
    EXPECT_GT(d.render().callsOf("drawGeometry").at(0).geometry, firstGeometry)
        << "numbers keep counting";
}

TEST(DrawRecorder, ModulesDrawWhatTheyCanWhenTheBackEndRefusesResources)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    for (const std::string id : {"QV_SampleDisplayEdit", "QV_SampleDisplay", "QV_WavMarker"})
    {
        SCOPED_TRACE(id);
        qvtest::DisplayDriver d(id);
        d.recorder.setRefuseResources(true);
        d.arrange(0.0f, 0.0f, 40.0f, 20.0f);
        if (id == "QV_WavMarker")
        {
            d.setAll({{0, qvh::bytesOf(0)}, {1, qvh::bytesOf(3)}, {2, qvh::bytesOf(3)}});
            d.setText(4, L"Label");
        }
        else
            d.setFloats(0, {0.5f, -0.5f, 0.25f});
        // Repeated frames check that a refusal in one frame does not turn into an error or a stray
        // bitmap in a later one.
        for (int i = 0; i < 3; ++i)
        {
            // The render comes first, so the result checked next belongs to this frame.
            EXPECT_EQ(d.render().callsOf("drawBitmap").size(), 0u);
            EXPECT_EQ(d.renderResult, 0);
        }
        d.recorder.setRefuseResources(false); // and draw in full once it recovers
        // The same driver renders again with no input set anew, so the module itself has to retry
        // the resources it was refused.
        EXPECT_FALSE(d.render().callsOf("drawBitmap").empty());
    }
}

} // namespace
