// QV_BridgeDSP2GUIBlob and QV_BridgeBlobDual through the bundle: in the offline engine, values of
// any length (3 bytes, empty ones) carried bit for bit, the dual bridge's output following the
// last writer of either side; on a host whose editor runs late or never (or whose DSP side stops),
// that every value received is one that was sent, in order, the newest arriving once the other
// side runs, with a bounded number of copies waiting and bounded memory; that copies the editor
// has taken are released by the next value; and that a destroyed DSP half leaves nothing to read.
#include "BlobHandoff.h"
#include "HostFixture.h"
#include "Patch.h"
#include "halves_host.h"
#include "wav_fixtures.h"
#include "wav_module_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using qvh::Bytes;
using qvh::Side;

constexpr int kBlock = 64;
constexpr size_t kMaxPending = qv::HandoffSender::kMaxPending;

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A value of `size` bytes that tells which value of a run it is.
Bytes numbered(int i, size_t size)
{
    Bytes b(size);
    for (size_t k = 0; k < size; ++k)
        b[k] = static_cast<uint8_t>((i * 131 + static_cast<int>(k)) & 0xff);
    if (size >= 4)
        std::memcpy(b.data(), &i, 4);
    return b;
}

class Bridges : public qvtest::PackTest<>
{
};

// --- offline engine ---

TEST_F(Bridges, DspToGuiCarriesEveryValueBitForBit)
{
    const std::vector<Bytes> values = {
        text("abc"), Bytes(), numbered(1, 4), numbered(2, 10), numbered(3, 1 << 20), text("z")};
    auto e = qvtest::makeEngine(qvtest::pack(), 48000.0, kBlock);
    const int b = e->addInstance("bridge", "QV_BridgeDSP2GUIBlob", true, true);
    const qvh::PinRef in = e->pin(b, Side::Dsp, "0");
    qvtest::PinLog gui;
    gui.attach(*e, e->pin(b, Side::Gui, "0"));
    for (size_t k = 0; k < values.size(); ++k)
        e->scheduleSet(in, 100 + 200 * static_cast<int64_t>(k), values[k]);
    // Two values in one block, the second an empty one.
    e->scheduleSet(in, 2000, text("first"));
    e->scheduleSet(in, 2001, Bytes());
    e->start();
    e->run(3000);
    EXPECT_TRUE(e->faults().empty());

    std::vector<Bytes> want = {Bytes()}; // the input's first (default) value
    want.insert(want.end(), values.begin(), values.end());
    want.push_back(text("first"));
    want.push_back(Bytes());
    EXPECT_EQ(gui.afterStart(), want);
}

// The dual bridge's DSP output follows whichever side set a value last; values from the DSP
// side leave in their own event and reach the GUI pin when the editor handles them.
TEST_F(Bridges, DualOutputCarriesTheLastValueOfEitherSide)
{
    struct Set
    {
        Side side;
        int64_t frame;
        Bytes value;
    };
    const std::vector<Set> sets = {
        {Side::Dsp, 100, text("dsp one")}, {Side::Gui, 300, text("gui one")},
        {Side::Dsp, 500, text("abc")},     {Side::Gui, 700, Bytes()},
        {Side::Dsp, 900, Bytes()},         {Side::Gui, 1100, numbered(7, 4096)},
    };
    auto e = qvtest::makeEngine(qvtest::pack(), 48000.0, kBlock);
    const int b = e->addInstance("bridge", "QV_BridgeBlobDual", true, true);
    qvtest::PinLog out, gui;
    out.attach(*e, e->pin(b, Side::Dsp, "1"));
    gui.attach(*e, e->pin(b, Side::Gui, "0"));
    for (const Set& s : sets)
        e->scheduleSet(e->pin(b, s.side, "0"), s.frame, s.value);
    e->start();
    e->run(1500);
    EXPECT_TRUE(e->faults().empty());

    // On pin 1, after the first values of both sides at frame 0: each value, a DSP one at its own
    // frame and a GUI one at the start of the block after the editor took it.
    std::vector<qvtest::PinLog::Entry> sent;
    for (const auto& x : out.entries)
        if (x.frame > 0)
            sent.push_back(x);
    ASSERT_EQ(sent.size(), sets.size());
    for (size_t k = 0; k < sets.size(); ++k)
    {
        EXPECT_EQ(sent[k].data, sets[k].value) << k;
        const int64_t at = sets[k].side == Side::Dsp
                               ? sets[k].frame
                               : (sets[k].frame + kBlock - 1) / kBlock * kBlock;
        EXPECT_EQ(sent[k].frame, at) << k;
    }
    // On the GUI pin, among the host's own sets, the DSP side's values in order.
    std::vector<Bytes> fromDsp;
    for (const Set& s : sets)
        if (s.side == Side::Dsp)
            fromDsp.push_back(s.value);
    std::vector<Bytes> seen = gui.afterStart();
    size_t next = 0;
    for (const Bytes& v : seen)
        if (next < fromDsp.size() && v == fromDsp[next])
            ++next;
    EXPECT_EQ(next, fromDsp.size());
}

// --- editors that run late or never ---

struct EditorCase
{
    const char* name;
    const wchar_t* id;
    int editorEvery; // blocks between editor runs; 0: never during the run
    bool refused;    // the host refuses messages to the editor instead of queueing them
};
void PrintTo(const EditorCase& c, std::ostream* os)
{
    *os << c.name;
}

class BridgeEditors : public Bridges, public ::testing::WithParamInterface<EditorCase>
{
};

// A new value every block for a long run: every value the editor receives is one that was sent,
// in order; never more than the bound wait; the newest arrives once the editor runs again.
TEST_P(BridgeEditors, TheEditorReceivesSentValuesInOrderAndTheNewestLast)
{
    const EditorCase& c = GetParam();
    qvtest::HalvesHost h(c.id);
    ASSERT_TRUE(h.ok());
    h.refuseToGui(c.refused);
    constexpr int kValues = 3000;
    size_t mostWaiting = 0;
    for (int i = 0; i < kValues; ++i)
    {
        h.set(0, numbered(i, 3 + static_cast<size_t>(i % 40)), i % kBlock);
        h.runBlock();
        mostWaiting = std::max(mostWaiting, h.toGui().size());
        if (c.editorEvery > 0 && i % c.editorEvery == 0)
            h.runEditor();
    }
    h.refuseToGui(false);
    for (int k = 0; k < 3; ++k) // the editor comes back
    {
        h.runEditor();
        h.runBlock();
    }
    h.runEditor();
    EXPECT_TRUE(h.sleeping()); // nothing held any more

    const auto& got = h.guiSent(0);
    ASSERT_FALSE(got.empty());
    int next = 0;
    for (const Bytes& v : got)
    {
        while (next < kValues && numbered(next, 3 + static_cast<size_t>(next % 40)) != v)
            ++next;
        ASSERT_LT(next, kValues) << "the editor received a value that was never sent";
        ++next;
    }
    EXPECT_EQ(got.back(), numbered(kValues - 1, 3 + (kValues - 1) % 40));
    EXPECT_LE(mostWaiting, kMaxPending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeEditors,
    ::testing::Values(EditorCase{"EveryBlock", L"QV_BridgeDSP2GUIBlob", 1, false},
                      EditorCase{"Late", L"QV_BridgeDSP2GUIBlob", 29, false},
                      EditorCase{"Never", L"QV_BridgeDSP2GUIBlob", 0, false},
                      EditorCase{"Closed", L"QV_BridgeDSP2GUIBlob", 0, true},
                      EditorCase{"DualEveryBlock", L"QV_BridgeBlobDual", 1, false},
                      EditorCase{"DualLate", L"QV_BridgeBlobDual", 29, false},
                      EditorCase{"DualNever", L"QV_BridgeBlobDual", 0, false}),
    [](const ::testing::TestParamInfo<EditorCase>& i) { return std::string(i.param.name); });

// The other direction of the dual bridge: values set in the editor while the DSP side does not
// run; once it runs, its output ends at the newest one.
TEST_F(Bridges, DualGuiValuesWhileTheDspSideStandsStillEndWithTheNewest)
{
    qvtest::HalvesHost h(L"QV_BridgeBlobDual");
    ASSERT_TRUE(h.ok());
    h.runBlock();
    for (int i = 0; i < 500; ++i)
    {
        h.setGui(0, numbered(i, 3 + static_cast<size_t>(i % 7)));
        h.runEditor();
        EXPECT_LE(h.toDsp().size(), kMaxPending);
    }
    for (int k = 0; k < 3; ++k)
    {
        h.runBlock();
        h.runEditor(); // its retry timer
    }
    h.runBlock();
    const auto& out = h.dspSent(1);
    ASSERT_EQ(out.size(), kMaxPending + 1);
    EXPECT_EQ(out.front(), numbered(0, 3));
    EXPECT_EQ(out.back(), numbered(499, 3 + 499 % 7));
}

// Three values the editor has not handled are three copies; once it has handled them, the next
// value releases all three, so as many new values as the bound allows go out again.
TEST_F(Bridges, CopiesTheEditorTookAreReleasedByTheNextValue)
{
    for (const wchar_t* id : {L"QV_BridgeDSP2GUIBlob", L"QV_BridgeBlobDual"})
    {
        qvtest::HalvesHost h(id);
        ASSERT_TRUE(h.ok());
        for (int i = 0; i < 3; ++i)
        {
            h.set(0, numbered(i, 3));
            h.runBlock();
        }
        EXPECT_EQ(h.toGui().size(), 3u);
        h.runEditor();
        EXPECT_EQ(h.guiSent(0).size(), 3u);
        for (int i = 3; i < 3 + 2 * static_cast<int>(kMaxPending); ++i)
        {
            h.set(0, numbered(i, 3));
            h.runBlock();
        }
        EXPECT_EQ(h.toGui().size(), kMaxPending);
        EXPECT_FALSE(h.sleeping()); // it holds the newest value for the editor
    }
}

// A value the host refuses in the very block in which the bridge's wait before sleep ends: the
// bridge stays awake for it, and the editor still receives it.
TEST_F(Bridges, AValueRefusedAsTheBridgeFallsAsleepStillReachesTheEditor)
{
    for (const wchar_t* id : {L"QV_BridgeDSP2GUIBlob", L"QV_BridgeBlobDual"})
    {
        qvtest::HalvesHost h(id);
        ASSERT_TRUE(h.ok());
        h.set(0, numbered(1, 3), 10); // sent: the bridge may sleep after a block of frames
        h.runBlock();
        h.refuseToGui(true);
        h.set(0, numbered(2, 3), 20); // its wait ends at frame 10 of this block
        h.runBlock();
        h.refuseToGui(false);
        for (int k = 0; k < 3; ++k)
        {
            h.runBlock();
            h.runEditor();
        }
        ASSERT_FALSE(h.guiSent(0).empty());
        EXPECT_EQ(h.guiSent(0).back(), numbered(2, 3));
    }
}

TEST_F(Bridges, ADestroyedDspHalfLeavesTheGuiHalfNothingToRead)
{
    for (const wchar_t* id : {L"QV_BridgeDSP2GUIBlob", L"QV_BridgeBlobDual"})
    {
        qvtest::HalvesHost h(id);
        ASSERT_TRUE(h.ok());
        for (int i = 0; i < 5; ++i)
        {
            h.set(0, numbered(i, 100));
            h.runBlock();
        }
        h.destroyDsp();
        h.runEditor();
        EXPECT_TRUE(h.guiSent(0).empty());
    }
}

// Messages of other sizes are ignored; a message with bytes at no address is not read.
TEST_F(Bridges, GuiHalvesIgnoreMalformedMessages)
{
    for (const wchar_t* id : {L"QV_BridgeDSP2GUIBlob", L"QV_BridgeBlobDual"})
    {
        qvtest::HalvesHost h(id);
        ASSERT_TRUE(h.ok());
        uint8_t m[32] = {};
        const int32_t count = 10;
        std::memcpy(m, &count, 4); // addresses null
        for (int32_t size : {1, 4, 16, 23, 24, 25, 32})
            h.messageToGui(0, m, size);
        EXPECT_TRUE(h.guiSent(0).empty());
        h.messageToGui(0, nullptr, 0); // the empty message
        ASSERT_EQ(h.guiSent(0).size(), 1u);
        EXPECT_TRUE(h.guiSent(0)[0].empty());
    }
}

#if QV_WAV_COUNTING_NEW
// An editor that is closed (messages refused) or never runs (messages queued), and a 4 KB value
// every block: the bridge's memory stays within its bound of copies instead of growing with the
// run.
TEST_F(Bridges, MemoryStaysBoundedWhileTheEditorIsAway)
{
    constexpr size_t kSize = 4096;
    std::vector<Bytes> values;
    for (int i = 0; i < 64; ++i)
        values.push_back(numbered(i, kSize));
    for (bool refused : {true, false})
    {
        qvtest::HalvesHost h(L"QV_BridgeDSP2GUIBlob");
        ASSERT_TRUE(h.ok());
        h.refuseToGui(refused);
        wavfx::armAllocations(SIZE_MAX / 2);
        for (int i = 0; i < 5000; ++i)
        {
            h.set(0, values[static_cast<size_t>(i % 64)]);
            h.runBlock();
        }
        wavfx::disarmAllocations();
        EXPECT_LT(wavfx::peakAllocatedBytes(), (kMaxPending + 4) * kSize) << refused;
    }
}
#endif

} // namespace

namespace
{

// The example patch: each sample the formula module sends reaches the bridge's GUI pin.
TEST_F(Bridges, ExampleCarriesEachSampleToTheEditor)
{
    const auto& b = qvtest::pack();
    wavfx::TempDir dir;
    const qvh::Patch p =
        qvh::readPatchFile(std::string(QV_SOURCE_DIR) + "/examples/bridge-to-editor.json",
                           b.descriptions, dir.path("out"));
    qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    qvtest::PinLog sent;
    sent.attach(e, e.pin(e.findInstance("ramp"), Side::Dsp, "Sample"));
    const qvh::RunResult r = qvh::runPatch(p, e);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(e.faults().empty()) << e.faults().front();

    std::vector<std::vector<float>> samples;
    for (const auto& x : sent.entries)
        if (!x.data.empty())
            samples.push_back(qvtest::floatsOf(x.data));
    ASSERT_EQ(samples.size(), 2u);
    for (int k = 0; k < 2; ++k)
    {
        const wavmod::FileContent f =
            wavmod::readWav(dir.path("out/" + qvh::numberedFile("carried.wav", k + 1)));
        ASSERT_TRUE(f.ok) << k;
        EXPECT_EQ(std::vector<float>(f.wav.channels[0].begin(), f.wav.channels[0].end()),
                  samples[static_cast<size_t>(k)]);
    }
}

} // namespace
