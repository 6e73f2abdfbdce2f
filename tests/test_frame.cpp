// The module frame as a host sees it: the factory at the bundle boundary, the order of pin
// operations per event time, sample and blob pins, streaming and sleep, messages between halves,
// editor-side pins and timers, file-name resolution. Driven through probe modules in a bundle of
// their own, and a client that knows only the factory's table of functions.
#include "HostFixture.h"
#include "it_enum_list.h"
#include "mp_sdk_string.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qvh::PinRef;
using qvh::Side;

namespace
{

std::wstring textOf(const qvh::Bytes& b)
{
    std::wstring s(b.size() / sizeof(wchar_t), L'\0');
    if (!s.empty())
        std::memcpy(&s[0], b.data(), s.size() * sizeof(wchar_t));
    return s;
}

// --- a client written from the factory's table alone: C linkage, a table of function pointers ---

extern "C"
{
    struct RawGuid
    {
        uint32_t a;
        uint16_t b, c;
        uint8_t d[8];
    };
    struct RawFactory;
    struct RawFactoryTable
    {
        int32_t (*queryInterface)(RawFactory*, const RawGuid*, void**);
        int32_t (*addRef)(RawFactory*);
        int32_t (*release)(RawFactory*);
        int32_t (*createInstance)(RawFactory*, const wchar_t*, int32_t, void*, void**);
        int32_t (*getSdkInformation)(RawFactory*, int32_t*, int32_t, wchar_t*);
        int32_t (*createInstance2)(RawFactory*, const wchar_t*, int32_t, void**);
    };
    struct RawFactory
    {
        const RawFactoryTable* table;
    };
    struct RawUnknownTable
    {
        int32_t (*queryInterface)(void*, const RawGuid*, void**);
        int32_t (*addRef)(void*);
        int32_t (*release)(void*);
    };
    typedef int32_t (*GetFactoryFn)(void**);
}

const RawGuid kUnknown = {0x00000000, 0x0000, 0xC000, {0, 0, 0, 0, 0, 0, 0, 0x46}};
const RawGuid kFactory = {
    0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
const RawGuid kFactory2 = {
    0x91C3D2EE, 0xC701, 0x4F35, {0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}};

class RawClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        handle_ = dlopen(QV_PROBE_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(handle_) << dlerror();
        auto get = reinterpret_cast<GetFactoryFn>(dlsym(handle_, "MP_GetFactory"));
        ASSERT_TRUE(get);
        void* p = nullptr;
        ASSERT_EQ(get(&p), 0);
        factory_ = static_cast<RawFactory*>(p);
        ASSERT_TRUE(factory_);
    }
    static void releaseObject(void* object)
    {
        auto* table = *static_cast<const RawUnknownTable* const*>(object);
        table->release(object);
    }
    void* handle_ = nullptr;
    RawFactory* factory_ = nullptr;
};

TEST_F(RawClient, QueryInterfaceComparesAllSixteenBytes)
{
    for (const RawGuid& id : {kUnknown, kFactory, kFactory2})
    {
        void* out = nullptr;
        EXPECT_EQ(factory_->table->queryInterface(factory_, &id, &out), 0);
        EXPECT_EQ(out, factory_);
    }
    // Each byte of a known id, changed, is an unknown id.
    for (size_t byte = 0; byte < 16; ++byte)
    {
        RawGuid id = kFactory2;
        reinterpret_cast<uint8_t*>(&id)[byte] ^= 0x01;
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory_->table->queryInterface(factory_, &id, &out), -2) << "byte " << byte;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(factory_->table->addRef(factory_), 1);
    EXPECT_EQ(factory_->table->release(factory_), 1);
    EXPECT_EQ(factory_->table->release(factory_), 1); // never freed
}

TEST_F(RawClient, SdkInformationNeverPassesTheCapacity)
{
    const std::wstring full = L"GCC Compiler V1002 (Release)";
    ASSERT_EQ(full.size(), 28u);
    struct Case
    {
        int32_t capacity;
        std::wstring expected;
    };
    for (const Case& c : {Case{100, full}, Case{29, full}, Case{28, full.substr(0, 27)},
                          Case{5, L"GCC "}, Case{1, L""}})
    {
        wchar_t buffer[64];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        int32_t version = 0;
        EXPECT_EQ(factory_->table->getSdkInformation(factory_, &version, c.capacity, buffer), 0);
        EXPECT_EQ(version, 30800);
        EXPECT_EQ(std::wstring(buffer), c.expected) << "capacity " << c.capacity;
        for (int i = std::min<int32_t>(c.capacity, 64); i < 64; ++i)
            ASSERT_EQ(buffer[i], L'#') << "wrote past the capacity " << c.capacity;
    }
    wchar_t untouched = L'#';
    int32_t version = 0;
    EXPECT_EQ(factory_->table->getSdkInformation(factory_, &version, 0, &untouched), 0);
    EXPECT_EQ(untouched, L'#');
}

// A host object that records whether an instance asked it for the DSP host interface (which is
// what an instance's setHost does).
struct RecordingHost final : gmpi::IMpUnknown
{
    int asked = 0;
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid&, void** out) override
    {
        ++asked;
        *out = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
};

TEST_F(RawClient, CreateInstanceResults)
{
    struct Case
    {
        const wchar_t* id;
        int32_t type;
        int32_t expected;
    };
    const Case cases[] = {
        {L"QV_ProbeOrder", 0, 0},    {L"QV_ProbeOrder", 2, -2},   {L"QV_ProbeRelay", 2, 0},
        {L"QV_ProbeRelay", 0, -2},   {L"qv_proberelay", 2, -2},   {L"QV_ProbeRelay ", 2, -2},
        {L"QV_ProbeMessages", 0, 0}, {L"QV_ProbeMessages", 2, 0}, {L"QV_ProbeMessages", 1, -2},
        {L"QV_ProbeThrow", 0, -1},   {L"QV_Nothing", 0, -2},      {L"", 0, -2},
    };
    for (const Case& c : cases)
    {
        for (bool second : {false, true})
        {
            void* out = reinterpret_cast<void*>(1);
            RecordingHost host;
            const int32_t r =
                second ? factory_->table->createInstance2(factory_, c.id, c.type, &out)
                       : factory_->table->createInstance(factory_, c.id, c.type, &host, &out);
            EXPECT_EQ(r, c.expected) << (second ? "createInstance2 " : "createInstance ") << c.type;
            if (r == 0)
            {
                ASSERT_NE(out, nullptr);
                // DSP instances receive the host through createInstance only; GUI instances never.
                EXPECT_EQ(host.asked, !second && c.type == 0 ? 1 : 0);
                releaseObject(out);
            }
            else
                EXPECT_EQ(out, nullptr);
        }
    }
}

TEST(Frame, FirstRegistrationOfAKeyIsKept)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes());
    const int dup = e->addInstance("dup", "QV_ProbeDup", true, false);
    qvtest::PinLog mark;
    mark.attach(*e, PinRef{dup, Side::Dsp, 0});
    e->run(64);
    ASSERT_EQ(mark.size(), 1u);
    EXPECT_EQ(qvtest::valueOf<int32_t>(mark.last()), 1);
}

// --- the order of pin operations at one event time ---

TEST(Frame, EventTimeOrderAndUpdatedFlags)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes());
    const int order = e->addInstance("order", "QV_ProbeOrder", true, false);
    qvtest::PinLog log;
    log.attach(*e, PinRef{order, Side::Dsp, 5});
    e->scheduleSet(PinRef{order, Side::Dsp, 0}, 70, qvh::bytesOf(int32_t(5)));
    e->scheduleSet(PinRef{order, Side::Dsp, 1}, 70, qvh::bytesOf(2.0f));
    e->run(128);
    ASSERT_EQ(log.size(), 3u); // the first value at graph start, then one log per event time
    EXPECT_EQ(log.entries[1].frame, 0);
    // Every input's value arrives before the first block, at one event time.
    EXPECT_EQ(textOf(log.entries[1].data),
              L"pre0 pre1 pre2 pre3 pre4 proc0 proc1 proc2 proc3 proc4 "
              L"set[int=0 float sample*=0 blob*=0 audio=stop pos=0]"
              L"post0 post1 post2 post3 post4 ");
    EXPECT_EQ(log.entries[2].frame, 70);
    EXPECT_EQ(textOf(log.entries[2].data),
              L"pre0 pre1 proc0 proc1 set[int=5 float sample=0 blob=0 pos=6]post0 post1 ");
}

// --- sample and blob pins, fed by a sender of raw bytes ---

TEST(Frame, SampleAndRawBlobPinsApplyTheEmptySampleRule)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    struct Case
    {
        int bytes;
        const wchar_t* seen; // what the receiver reports at the event time
    };
    const Case cases[] = {
        {4, L"sample*=0 blob*=4@"}, // one float is the empty sample; the raw pin passes it
        {8, L"sample*=2 blob*=8@"}, {10, L"sample*=0 blob*=10@"}, {3, L"sample*=0 blob*=3@"},
        {0, L"sample*=0 blob*=0 "}, {12, L"sample*=3 blob*=12@"},
    };
    for (const Case& c : cases)
    {
        auto e = qvtest::makeEngine(qvtest::probes());
        const int order = e->addInstance("order", "QV_ProbeOrder", true, false);
        const int sender = e->addInstance("sender", "QV_ProbeSender", true, false);
        e->connect(PinRef{sender, Side::Dsp, 1}, PinRef{order, Side::Dsp, 2});
        e->connect(PinRef{sender, Side::Dsp, 1}, PinRef{order, Side::Dsp, 3});
        e->scheduleSet(PinRef{sender, Side::Dsp, 0}, 100, qvh::bytesOf(int32_t(c.bytes)));
        e->scheduleSet(PinRef{order, Side::Dsp, 0}, 200, qvh::bytesOf(int32_t(1)));
        qvtest::PinLog log, sample;
        log.attach(*e, PinRef{order, Side::Dsp, 5});
        sample.attach(*e, PinRef{sender, Side::Dsp, 2});
        e->run(256);
        ASSERT_EQ(log.size(), 4u) << c.bytes;
        // The value sent at frame 100 reaches the downstream input at frame 100.
        EXPECT_EQ(log.entries[2].frame, 100);
        const std::wstring at100 = textOf(log.entries[2].data);
        EXPECT_NE(at100.find(c.seen), std::wstring::npos)
            << c.bytes << ": " << gmpi::WStringToUtf8(at100);
        // At a later event time the sample persists without its flag; the raw blob is gone.
        const std::wstring at200 = textOf(log.entries[3].data);
        const std::wstring later =
            L"sample=" + std::to_wstring(c.bytes >= 5 && c.bytes % 4 == 0 ? c.bytes / 4 : 0) +
            L" blob=0 ";
        EXPECT_NE(at200.find(later), std::wstring::npos)
            << c.bytes << ": " << gmpi::WStringToUtf8(at200);
        // A sample output starts with the empty sample at graph start; a count of 0 sends length 0.
        ASSERT_GE(sample.size(), 2u);
        EXPECT_EQ(sample.entries[0].frame, 0);
        EXPECT_TRUE(sample.entries[0].data.empty());
        EXPECT_EQ(sample.entries[1].data.size(), static_cast<size_t>(c.bytes / 4 * 4));
    }
}

TEST(Frame, SampleValuesArriveBitForBit)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes());
    const int sender = e->addInstance("sender", "QV_ProbeSender", true, false);
    qvtest::PinLog sample;
    sample.attach(*e, PinRef{sender, Side::Dsp, 2});
    e->scheduleSet(PinRef{sender, Side::Dsp, 0}, 0, qvh::bytesOf(int32_t(16)));
    e->run(64);
    ASSERT_EQ(sample.size(), 2u);
    EXPECT_EQ(qvtest::floatsOf(sample.last()), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
}

// --- streaming, sleep, and the delay of a feedback connection ---

TEST(Frame, SettledModuleSleepsHoldingItsOutputAndWakesOnAnEvent)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes(), 48000, 64);
    const int stream = e->addInstance("stream", "QV_ProbeStream", true, false);
    const int order = e->addInstance("order", "QV_ProbeOrder", true, false);
    e->connect(PinRef{stream, Side::Dsp, 1}, PinRef{order, Side::Dsp, 4});
    qvh::Signal level;
    level.kind = qvh::Signal::Constant;
    level.value = 0.25f;
    e->addSignal(PinRef{stream, Side::Dsp, 0}, level);
    e->recordAudio(PinRef{stream, Side::Dsp, 1});
    qvtest::PinLog log;
    log.attach(*e, PinRef{order, Side::Dsp, 5});
    e->scheduleSet(PinRef{stream, Side::Dsp, 2}, 1000, qvh::bytesOfBool(true));
    e->scheduleSet(PinRef{stream, Side::Dsp, 2}, 2000, qvh::bytesOfBool(false));

    e->run(640);
    EXPECT_TRUE(e->isSleeping(stream));
    const int64_t callsAsleep = e->processCalls(stream);
    EXPECT_LE(callsAsleep, 3); // graph start, then one block of flushing the settled output
    e->run(320);
    EXPECT_EQ(e->processCalls(stream), callsAsleep); // not called while asleep
    e->run(64);                                      // frame 1000 lies in this block
    EXPECT_FALSE(e->isSleeping(stream));
    e->run(2048);
    EXPECT_TRUE(e->isSleeping(stream));

    const std::vector<float>& out = e->recorded(PinRef{stream, Side::Dsp, 1});
    ASSERT_EQ(out.size(), 3072u);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.25f) << i; // the settled output holds its value while asleep

    // Downstream learns each change of the upstream state at its frame, in the same block.
    std::vector<std::pair<int64_t, std::wstring>> states;
    for (const auto& entry : log.entries)
    {
        const std::wstring t = textOf(entry.data);
        const size_t a = t.find(L"audio=");
        if (a != std::wstring::npos)
            states.emplace_back(entry.frame, t.substr(a + 6, t.find(L' ', a) - a - 6));
    }
    const std::vector<std::pair<int64_t, std::wstring>> expected = {
        {0, L"stop"}, {1000, L"start"}, {2000, L"stop"}};
    EXPECT_EQ(states, expected);
}

TEST(Frame, FeedbackConnectionArrivesOneBlockLater)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes(), 48000, 64);
    const int a = e->addInstance("a", "QV_ProbeStream", true, false);
    const int b = e->addInstance("b", "QV_ProbeStream", true, false);
    e->connect(PinRef{a, Side::Dsp, 1}, PinRef{b, Side::Dsp, 0});
    e->connect(PinRef{b, Side::Dsp, 1}, PinRef{a, Side::Dsp, 0}); // closes the ring: b runs after a
    qvtest::PinLog intoA, intoB;
    intoA.attach(*e, PinRef{a, Side::Dsp, 0});
    intoB.attach(*e, PinRef{b, Side::Dsp, 0});
    e->scheduleSet(PinRef{a, Side::Dsp, 2}, 1000, qvh::bytesOfBool(true));
    e->scheduleSet(PinRef{b, Side::Dsp, 2}, 1000, qvh::bytesOfBool(true));
    e->run(2048);
    auto startFrame = [](const qvtest::PinLog& l)
    {
        for (const auto& x : l.entries)
            if (x.data.size() == 1 && x.data[0] == 1)
                return x.frame;
        return int64_t(-1);
    };
    EXPECT_EQ(startFrame(intoB), 1000);
    EXPECT_EQ(startFrame(intoA), 1064);
}

// --- host services seen from a DSP module ---

TEST(Frame, DeclaredPinsRateAndFileNameResolution)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    const fs::path base = fs::temp_directory_path() / "qv_frame_resolve";
    const fs::path extra = base / "more";
    fs::create_directories(extra);
    std::ofstream(base / "here.wav") << "x";
    std::ofstream(extra / "there.wav") << "x";
    // A folder deep enough that the full path passes the host's 500-character buffer.
    fs::path deep = base;
    while (deep.string().size() < 520)
        deep /= std::string(60, 'd');
    fs::create_directories(deep);
    std::ofstream(deep / "deep.wav") << "x";

    struct Case
    {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"here.wav", (base / "here.wav").string()},
        {"there.wav", (extra / "there.wav").string()},
        {"missing.wav", ""},
        {"", ""},
        {"/absolute/new.wav", "/absolute/new.wav"}, // a full path stands as given
        {(deep / "deep.wav").lexically_relative(base).string(), ""},
    };
    for (const Case& c : cases)
    {
        qvh::EngineConfig config;
        config.sampleRate = 44100;
        config.baseDir = base.string();
        config.searchPaths = {extra.string()};
        qvh::Engine e(*qvtest::probes().bundle, qvtest::probes().descriptions, config);
        const int info = e.addInstance("info", "QV_ProbeInfo", true, false, 3);
        e.setInitial(PinRef{info, Side::Dsp, 0}, qvh::bytesOfText(c.name));
        qvtest::PinLog full, declared, rate;
        full.attach(e, PinRef{info, Side::Dsp, 1});
        declared.attach(e, PinRef{info, Side::Dsp, 2});
        rate.attach(e, PinRef{info, Side::Dsp, 3});
        e.run(64);
        EXPECT_EQ(gmpi::WStringToUtf8(textOf(full.last())), c.expected) << c.name;
        EXPECT_EQ(qvtest::valueOf<int32_t>(declared.last()), 7); // 4 fixed pins and 3 channel pins
        EXPECT_EQ(qvtest::valueOf<float>(rate.last()), 44100.0f);
        EXPECT_TRUE(e.faults().empty());
    }
    fs::remove_all(base);
}

// --- the editor side: set then notify, fan-out, call-backs, messages, timers ---

TEST(Frame, GuiPinsAreSetThenNotifiedAndAssignmentsSkipTheOwnHandler)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes());
    const int m = e->addInstance("m", "QV_ProbeMessages", true, true);
    qvtest::PinLog log, echo;
    log.attach(*e, PinRef{m, Side::Gui, 1});
    echo.attach(*e, PinRef{m, Side::Gui, 2});
    e->scheduleSet(PinRef{m, Side::Gui, 0}, 200, qvh::bytesOf(int32_t(5)));
    e->scheduleSet(PinRef{m, Side::Gui, 0}, 300, qvh::bytesOf(int32_t(5)));
    e->run(512);
    const std::wstring text = textOf(log.last());
    // At start every pin is set, then every pin notified; later sets are set, then notified.
    EXPECT_EQ(text, L"set0 set1 set2 set3 set4 notify0=0 notify2=0 set0 notify0=5 set0 notify0=5 ");
    // The echo pin transmits 6 once: an unchanged assignment sends nothing.
    ASSERT_EQ(echo.size(), 2u); // its first value at start, then 6
    EXPECT_EQ(qvtest::valueOf<int32_t>(echo.last()), 6);
}

TEST(Frame, MessagesBetweenHalvesArriveLaterAndInOrder)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes(), 48000, 64);
    const int m = e->addInstance("m", "QV_ProbeMessages", true, true);
    qvtest::PinLog guiLog, dspLog;
    guiLog.attach(*e, PinRef{m, Side::Gui, 1});
    dspLog.attach(*e, PinRef{m, Side::Dsp, 1});
    e->scheduleSet(PinRef{m, Side::Dsp, 0}, 100, qvh::bytesOf(int32_t(7)));
    e->scheduleSet(PinRef{m, Side::Gui, 0}, 200, qvh::bytesOf(int32_t(3)));
    e->run(512);
    // DSP to GUI: after the block that sent them (frames 64-127), in the order sent.
    const std::wstring g = textOf(guiLog.last());
    EXPECT_NE(g.find(L"msg7 msg8"), std::wstring::npos) << gmpi::WStringToUtf8(g);
    int64_t received = -1;
    for (const auto& entry : guiLog.entries)
        if (received < 0 && textOf(entry.data).find(L"msg8") != std::wstring::npos)
            received = entry.frame;
    EXPECT_EQ(received, 128);
    // GUI to DSP: set at the boundary at 256, delivered before that block, at its first frame.
    ASSERT_FALSE(dspLog.entries.empty());
    EXPECT_EQ(textOf(dspLog.last()), L"3:4 ");
    EXPECT_EQ(dspLog.entries.back().frame, 256);
}

TEST(Frame, TransmitFansOutAndCallsBackIntoTheSender)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    struct Case
    {
        int start;
        int finalValue; // the last value A's input sees
        bool cut;       // the ring runs deeper than the host allows
    };
    for (const Case& c : {Case{995, 999, false}, Case{1, 0, true}})
    {
        auto e = qvtest::makeEngine(qvtest::probes());
        const int a = e->addInstance("a", "QV_ProbeRelay", false, true);
        const int b = e->addInstance("b", "QV_ProbeRelay", false, true);
        const int watch = e->addInstance("watch", "QV_ProbeRelay", false, true);
        e->connect(PinRef{a, Side::Gui, 1}, PinRef{b, Side::Gui, 0});
        e->connect(PinRef{a, Side::Gui, 1}, PinRef{watch, Side::Gui, 2});
        e->connect(PinRef{b, Side::Gui, 1}, PinRef{a, Side::Gui, 0});
        qvtest::PinLog intoA, intoWatch;
        intoA.attach(*e, PinRef{a, Side::Gui, 0});
        intoWatch.attach(*e, PinRef{watch, Side::Gui, 2});
        e->scheduleSet(PinRef{a, Side::Gui, 0}, 64, qvh::bytesOf(int32_t(c.start)));
        e->run(128);
        bool cut = false;
        for (const auto& f : e->faults())
            cut = cut || f.find("deeper than 64") != std::string::npos;
        EXPECT_EQ(cut, c.cut);
        if (!c.cut)
        {
            // a sends 996; b answers 997 back into a before a's transmit returns, and so on:
            // each value reaches b, then the watcher, depth first.
            EXPECT_EQ(qvtest::valueOf<int32_t>(intoA.last()), c.finalValue);
            std::vector<int32_t> watched;
            for (const auto& entry : intoWatch.entries)
                if (entry.frame >= 64) // after the first values of start
                    watched.push_back(qvtest::valueOf<int32_t>(entry.data));
            EXPECT_EQ(watched, (std::vector<int32_t>{1000, 998, 996}));
        }
    }
}

TEST(Frame, PinTransmitSendsUnchangedValuesToo)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes());
    const int a = e->addInstance("a", "QV_ProbeRelay", false, true);
    qvtest::PinLog out;
    out.attach(*e, PinRef{a, Side::Gui, 1});
    e->scheduleSet(PinRef{a, Side::Gui, 2}, 64, qvh::bytesOf(int32_t(5)));
    e->scheduleSet(PinRef{a, Side::Gui, 2}, 128, qvh::bytesOf(int32_t(5)));
    e->run(192);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(qvtest::valueOf<int32_t>(out.entries[out.size() - 1].data), 5);
    EXPECT_EQ(qvtest::valueOf<int32_t>(out.entries[out.size() - 2].data), 5);
}

TEST(Frame, TimersFollowAudioTimeOfflineAndStopOnFalse)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes(), 48000, 64);
    const int m = e->addInstance("m", "QV_ProbeMessages", false, true);
    qvtest::PinLog ticks;
    ticks.attach(*e, PinRef{m, Side::Gui, 4});
    e->scheduleSet(PinRef{m, Side::Gui, 3}, 0, qvh::bytesOf(int32_t(10)));
    e->run(48000);
    std::vector<int64_t> frames;
    for (size_t i = 1; i < ticks.size(); ++i) // entry 0 is the first value at start
        frames.push_back(ticks.entries[i].frame);
    // Every 10 ms of audio, three times: the third call returns false.
    EXPECT_EQ(frames, (std::vector<int64_t>{480, 960, 1440}));
}

// --- choice lists ---

// A pin named by index or caption, as tests and tools name them; digits beyond any index are out
// of range, never a number that wrapped around.
TEST(Frame, PinsAreFoundByIndexOrCaption)
{
    QV_REQUIRE_BUNDLE(qvtest::probes());
    auto e = qvtest::makeEngine(qvtest::probes());
    const int info = e->addInstance("info", "QV_ProbeInfo", true, false, 2);
    struct Case
    {
        const char* key;
        int pin; // -1: an EngineError naming the problem
        const char* problem;
    };
    const Case cases[] = {
        {"0", 0, ""},
        {"5", 5, ""},
        {" 3 ", 3, ""},
        {"Rate", 3, ""},
        {"Extra 2", 5, ""},
        {"6", -1, "has no dsp pin 6 (it has 6)"},
        {"18446744073709551617", -1, "has no dsp pin 18446744073709551617"},
        {"rate", -1, "has no dsp pin called 'rate'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        if (c.pin >= 0)
        {
            EXPECT_EQ(e->pin(info, Side::Dsp, c.key).pin, c.pin);
            continue;
        }
        try
        {
            e->pin(info, Side::Dsp, c.key);
            ADD_FAILURE() << "no EngineError";
        }
        catch (const qvh::EngineError& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
        }
    }
}

TEST(EnumList, ItemsValuesAndTexts)
{
    struct Case
    {
        std::wstring list;
        std::vector<std::pair<std::wstring, int>> items;
    };
    const Case cases[] = {
        {L"16,24,32", {{L"16", 0}, {L"24", 1}, {L"32", 2}}},
        {L"None=0,Linear=10,Curve=20", {{L"None", 0}, {L"Linear", 10}, {L"Curve", 20}}},
        {L"A, B=5 ,C", {{L"A", 0}, {L"B", 5}, {L"C", 6}}},
        {L"Off=-1,On", {{L"Off", -1}, {L"On", 0}}},
        {L"", {}},
    };
    for (const Case& c : cases)
    {
        it_enum_list it(c.list);
        std::vector<std::pair<std::wstring, int>> got;
        for (it.First(); !it.IsDone(); it.Next())
            got.emplace_back(it.CurrentItem()->text, it.CurrentItem()->value);
        EXPECT_EQ(got, c.items) << gmpi::WStringToUtf8(c.list);
    }
}

// --- the bundle's boundary ---

TEST(Bundle, ExportsOnlyTheFactoryEntryPoint)
{
    for (const char* path : {QV_BUNDLE_PATH, QV_PROBE_BUNDLE_PATH})
    {
        if (!fs::exists(path))
            GTEST_SKIP() << path << " not built";
        const std::string cmd = std::string("nm -D --defined-only '") + path + "' 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::vector<std::string> symbols;
        char line[512];
        while (fgets(line, sizeof line, p))
        {
            std::string s(line);
            const size_t sp = s.find_last_of(' ');
            symbols.push_back(s.substr(sp + 1, s.find_last_not_of("\r\n") - sp));
        }
        pclose(p);
        EXPECT_EQ(symbols, std::vector<std::string>{"MP_GetFactory"}) << path;
    }
}

} // namespace
