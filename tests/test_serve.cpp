// The host side of qvhost serve: the page's message reader, and a live session on the threaded
// engine as the server drives it (commands checked against the patch, audio streamed block after
// block, pin values and pictures handed over). The page and the server are tested end to end in
// headless chromium (tests/web).

#include "HostFixture.h"
#include "LiveMessage.h"
#include "LiveSession.h"
#include "Patch.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Parses one sample of each accepted message and checks the kind it maps to, then takes three of
// them again and checks the fields, since a right kind alone would not show that numbers landed in
// the right place.
TEST(ServeMessage, ReadsEachForm)
{
    struct Case
    {
        const char* text;
        qvh::LiveCommand::Kind kind;
        // Means something only when kind is Input. The set, file, files and sound rows fill it
        // with Down, and the loop below does not compare it for them.
        qvh::EditorInput::Kind input;
    };
    const Case cases[] = {
        {R"({"t":"down","i":1,"x":150,"y":2.5,"f":16})", qvh::LiveCommand::Input,
         qvh::EditorInput::Down},
        {R"({"t":"move","i":1,"x":-3,"y":2,"f":131088})", qvh::LiveCommand::Input,
         qvh::EditorInput::Move},
        {R"({"t":"up","i":0,"x":0,"y":0,"f":0})", qvh::LiveCommand::Input, qvh::EditorInput::Up},
        {R"({"t":"menu","i":1,"x":1,"y":1,"item":"Zoom In"})", qvh::LiveCommand::Input,
         qvh::EditorInput::Menu},
        {R"({"t":"tip","i":1,"x":1,"y":1})", qvh::LiveCommand::Input, qvh::EditorInput::ToolTip},
        {R"({"t":"wheel","i":1,"x":3,"y":4,"f":65536,"d":-240})", qvh::LiveCommand::Input,
         qvh::EditorInput::Wheel},
        {R"({"t":"set","i":4,"side":"dsp","pin":1,"v":"0.6"})", qvh::LiveCommand::Set,
         qvh::EditorInput::Down},
        {R"({"t":"file","i":2,"side":"gui","pin":3,"root":1,"name":"a/b.wav"})",
         qvh::LiveCommand::File, qvh::EditorInput::Down},
        {R"({"t":"files"})", qvh::LiveCommand::Files, qvh::EditorInput::Down},
        {R"({"t":"sound","on":true})", qvh::LiveCommand::Sound, qvh::EditorInput::Down},
    };
    for (const Case& c : cases)
    {
        qvh::LiveCommand out;
        std::string error;
        ASSERT_TRUE(qvh::parseLiveCommand(c.text, out, error)) << c.text << ": " << error;
        EXPECT_EQ(out.kind, c.kind) << c.text;
        if (c.kind == qvh::LiveCommand::Input)
        {
            EXPECT_EQ(out.input.kind, c.input) << c.text;
        }
    }
    // One command object takes three messages in turn, so each group of checks has to stay right
    // after its own parse.
    qvh::LiveCommand m;
    std::string error;
    ASSERT_TRUE(qvh::parseLiveCommand(R"({"t":"move","i":1,"x":-3,"y":2,"f":131088})", m, error));
    EXPECT_EQ(m.input.instance, 1);
    EXPECT_EQ(m.input.x, -3.0f);
    // The flags arrive in decimal and are checked in hex: 131088 is 131072 + 16, which is 0x20000
    // + 0x10. The wheel message's 65536 is likewise 0x10000.
    EXPECT_EQ(m.input.flags, 0x20010);
    ASSERT_TRUE(
        qvh::parseLiveCommand(R"({"t":"wheel","i":1,"x":3,"y":4,"f":65536,"d":-240})", m, error));
    EXPECT_EQ(m.input.flags, 0x10000);
    EXPECT_EQ(m.input.delta, -240);
    ASSERT_TRUE(qvh::parseLiveCommand(
        R"({"t":"file","i":2,"side":"gui","pin":3,"root":1,"name":"a/b.wav"})", m, error));
    EXPECT_EQ(m.pin.instance, 2);
    EXPECT_EQ(m.pin.side, qvh::Side::Gui);
    EXPECT_EQ(m.pin.pin, 3);
    EXPECT_EQ(m.root, 1);
    EXPECT_EQ(m.value, "a/b.wav");
}

// Each row pairs a message with a fragment of the error it must give. Matching the fragment shows
// that the message failed for the intended reason and not for some earlier one, while leaving the
// rest of the wording free to change.
TEST(ServeMessage, RefusesWhatIsNotAForm)
{
    const std::string longText(qvh::kLiveTextMax + 1, 'a');
    // The reasons also fix the order of the checks. A message of kLiveMessageMax + 1 spaces must
    // be called too long, not bad JSON, so its length is looked at before it is parsed. Flags of
    // 8388608 fail as an integer out of range, while 1 is in range and fails as pointer flags. The
    // two rows expecting "not JSON" inside a set carry a lone surrogate escape and a raw 0xff
    // byte, which cannot occur in UTF-8.
    const std::pair<std::string, const char*> cases[] = {
        {"", "not JSON"},
        {"hello", "not JSON"},
        {"[1]", "must be an object"},
        {R"({"t":"jump"})", "not a kind of message"},
        {R"({"t":5})", "must be a string"},
        {R"({"i":1})", "missing \"t\""},
        {R"({"t":"down","i":1,"x":1,"y":1})", "missing \"f\""},
        {R"({"t":"down","i":1,"x":1,"y":1,"f":16,"z":1})", "unknown key"},
        {R"({"t":"down","i":-1,"x":1,"y":1,"f":16})", "integer"},
        {R"({"t":"down","i":1.5,"x":1,"y":1,"f":16})", "integer"},
        {R"({"t":"down","i":1,"x":1e300,"y":1,"f":16})", "from -1000000"},
        {R"({"t":"down","i":1,"x":"1","y":1,"f":16})", "must be a number"},
        {R"({"t":"down","i":1,"x":1,"y":1,"f":1})", "pointer flags"},
        {R"({"t":"down","i":1,"x":1,"y":1,"f":8388608})", "integer"},
        {R"({"t":"set","i":1,"side":"both","pin":1,"v":"1"})", "\"dsp\" or \"gui\""},
        {R"({"t":"set","i":1,"side":"dsp","pin":1,"v":1})", "must be a string"},
        {R"({"t":"set","i":1,"side":"dsp","pin":1,"v":")" + longText + "\"}", "longer than"},
        {"{\"t\":\"set\",\"i\":1,\"side\":\"dsp\",\"pin\":1,\"v\":\"\\ud800\"}", "not JSON"},
        {"{\"t\":\"set\",\"i\":1,\"side\":\"dsp\",\"pin\":1,\"v\":\"\xff\"}", "not JSON"},
        {R"({"t":"sound","on":1})", "true or false"},
        {R"({"t":"wheel","i":1,"x":1,"y":1,"f":0})", "missing \"d\""},
        {R"({"t":"wheel","i":1,"x":1,"y":1,"f":0,"d":1.5})", "integer"},
        {R"({"t":"wheel","i":1,"x":1,"y":1,"f":0,"d":1000001})", "integer"},
        {R"({"t":"wheel","i":1,"x":1,"y":1,"f":1,"d":120})", "pointer flags"},
        {R"({"t":"wheel","i":1,"x":1,"y":1,"f":0,"d":120,"item":""})", "unknown key"},
        {R"({"t":"files","x":1})", "unknown key"},
        {std::string(qvh::kLiveMessageMax + 1, ' '), "longer than"},
    };
    for (const auto& [text, reason] : cases)
    {
        qvh::LiveCommand out;
        std::string error;
        // Only the first 80 characters are printed, because two of the inputs are built to exceed
        // a length limit and would flood the output.
        EXPECT_FALSE(qvh::parseLiveCommand(text, out, error)) << text.substr(0, 80);
        EXPECT_NE(error.find(reason), std::string::npos) << text.substr(0, 80) << ": " << error;
    }
}

// The browser tests' patch, run live on the threaded engine for a moment.
class ThreadedLiveSession : public ::testing::Test
{
protected:
    // Builds from the bottom up: files on disk, then the patch read from them, then the engine
    // configured from that patch, then the session over both. A failed ASSERT here ends the
    // set-up, and gtest then skips the test body, so the tests can use engine and session without
    // checking them for null.
    void SetUp() override
    {
        const auto& b = qvtest::pack();
        ASSERT_TRUE(b.bundle) << b.error;
        fs::copy_file(std::string(QV_SOURCE_DIR) + "/tests/web/fixtures/live.json",
                      dir.path("live.json"));
        // Only found, never read here: a file the chooser may offer.
        std::ofstream(dir.path("input.wav")) << "RIFF";
        // This file lies in a second temporary folder, and the link made next gives it a name
        // inside the patch's folder. The refusal test uses the pair to show that a file is judged
        // by where it really is.
        std::ofstream(outside.path("secret.wav")) << "RIFF";
        fs::create_symlink(outside.path("secret.wav"), dir.path("escape.wav"));
        patch = qvh::readPatchFile(dir.path("live.json"), b.descriptions, dir.path("out"));
        qvh::EngineConfig config = qvh::engineConfig(patch, {});
        config.threaded = true;
        config.editorPeriodMs = 5.0;
        engine = std::make_unique<qvh::Engine>(*b.bundle, b.descriptions, config);
        qvh::loadPatch(patch, *engine);
        engine->setDrawingScale(1.0);
        qvh::LiveSession::Options o;
        o.scale = 1.0;
        session = std::make_unique<qvh::LiveSession>(patch, *engine, o);
    }

    // Takes a message through both stages, parsing and then the check against the patch, and
    // leaves the reason in error if either refuses. The 7 is the client number the session is
    // told; the streaming test looks for it on the tip's answer.
    bool accept(const std::string& text, std::string& error)
    {
        qvh::LiveCommand c;
        if (!qvh::parseLiveCommand(text, c, error))
            return false;
        return session->accept(c, 7, error);
    }

    // Members are destroyed in reverse order, so the session goes before the engine and the patch
    // it was built on, and the folders go last. Keep this order when adding members.
    wavfx::TempDir dir, outside;
    qvh::Patch patch;
    std::unique_ptr<qvh::Engine> engine;
    std::unique_ptr<qvh::LiveSession> session;
};

// The session is never started here, so all of these answers come from accept alone, with no audio
// running.
TEST_F(ThreadedLiveSession, RefusesCommandsThatDoNotFitThePatch)
{
    // All of these rows are well-formed messages, so the refusal comes from the session. Instance
    // 99 gets a different answer by command: a pointer event is told that it does not draw, a set
    // that there is no such instance. The linked escape.wav gets the same "no such file" as a name
    // that does not exist.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"t":"down","i":0,"x":1,"y":1,"f":16})", "does not draw"},
        {R"({"t":"down","i":99,"x":1,"y":1,"f":16})", "does not draw"},
        {R"({"t":"set","i":99,"side":"dsp","pin":0,"v":"1"})", "no instance"},
        {R"({"t":"set","i":4,"side":"dsp","pin":99,"v":"1"})", "no such pin"},
        {R"({"t":"set","i":4,"side":"dsp","pin":3,"v":"loud"})", "loud"},
        {R"({"t":"set","i":2,"side":"gui","pin":6,"v":"1"})", "cannot be set"}, // an output
        {R"({"t":"set","i":1,"side":"gui","pin":0,"v":""})", "cannot be set"},  // a blob
        {R"({"t":"set","i":4,"side":"dsp","pin":8,"v":"1"})", "cannot be set"}, // audio out
        {R"({"t":"set","i":2,"side":"gui","pin":3,"v":"/etc/passwd"})", "names a file"},
        {R"({"t":"file","i":2,"side":"gui","pin":1,"root":0,"name":"input.wav"})",
         "does not name a file"},
        {R"({"t":"file","i":2,"side":"gui","pin":3,"root":5,"name":"input.wav"})", "no folder"},
        {R"({"t":"file","i":2,"side":"gui","pin":3,"root":0,"name":"../outside/secret.wav"})",
         "plain path"},
        {R"({"t":"file","i":2,"side":"gui","pin":3,"root":0,"name":"/etc/passwd"})", "plain path"},
        {R"({"t":"file","i":2,"side":"gui","pin":3,"root":0,"name":"escape.wav"})", "no such file"},
        {R"({"t":"file","i":2,"side":"gui","pin":3,"root":0,"name":"missing.wav"})",
         "no such file"},
    };
    for (const auto& [text, reason] : cases)
    {
        std::string error;
        EXPECT_FALSE(accept(text, error)) << text;
        EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
    }
    // The counterpart to the refusals: same instance, pin and folder as the refused names above,
    // so those failed because of the name and not because the pin takes no file.
    std::string error;
    EXPECT_TRUE(
        accept(R"({"t":"file","i":2,"side":"gui","pin":3,"root":0,"name":"input.wav"})", error))
        << error;
    // The list offered to the page must agree with what accept allows: the plain file is there,
    // and neither the link nor its target shows up.
    const std::string files = session->files();
    EXPECT_NE(files.find("\"input.wav\""), std::string::npos) << files;
    EXPECT_EQ(files.find("secret"), std::string::npos) << files;
    EXPECT_EQ(files.find("escape"), std::string::npos) << files;
}

TEST_F(ThreadedLiveSession, StreamsContiguousBlocksAndHandsOverValuesAndPictures)
{
    // Atomic because the callback may run on one of the session's threads while the test's own
    // thread goes on. The callback is set before start so that no early change is missed.
    std::atomic<int> changes{0};
    session->onChange = [&] { ++changes; };
    session->start();
    std::string error;
    ASSERT_TRUE(accept(R"({"t":"set","i":4,"side":"dsp","pin":3,"v":"0.6"})", error)) << error;
    ASSERT_TRUE(accept(R"({"t":"set","i":4,"side":"dsp","pin":7,"v":"100"})", error)) << error;
    ASSERT_TRUE(accept(R"({"t":"set","i":1,"side":"gui","pin":28,"v":"10"})", error)) << error;
    ASSERT_TRUE(accept(R"({"t":"tip","i":1,"x":10,"y":10})", error)) << error;
    // A next of -1 means no block has been taken yet. The first block may start at any frame; from
    // then on each must start exactly 64 frames after the one before, so a dropped or repeated
    // block fails at once.
    int64_t next = -1, frames = 0;
    std::vector<float> block;
    std::vector<qvh::LiveSession::Change> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // 9600 frames are 150 blocks of 64. The deadline turns a stalled engine into a failed frame
    // count below instead of a test that hangs.
    while (frames < 9600 && std::chrono::steady_clock::now() < until)
    {
        int64_t frame;
        while (session->takeAudio(frame, block))
        {
            ASSERT_EQ(block.size(), 64u);
            if (next >= 0)
            {
                ASSERT_EQ(frame, next);
            }
            next = frame + 64;
            frames += 64;
        }
        // Changes are collected while the audio is drained, since what was set, the tip and the
        // pictures may arrive in any of these rounds.
        for (auto& c : session->take())
            seen.push_back(std::move(c));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    session->stop();
    // Changes handed over between the last round and the stop are still waiting, so one more take
    // is needed before judging what was seen.
    for (auto& c : session->take())
        seen.push_back(std::move(c));
    EXPECT_GE(frames, 9600);
    EXPECT_TRUE(session->faults().empty());
    EXPECT_GT(changes.load(), 0);
    bool picture = false, selection = false, tip = false, lastFrame = false;
    for (const auto& c : seen)
    {
        // A PNG file starts with a byte that is not text, followed by the letters PNG, hence the
        // comparison from offset 1.
        if (c.kind == qvh::LiveSession::Change::Picture)
            picture = picture || (c.instance == 1 && c.bytes->compare(1, 3, "PNG") == 0);
        else
        {
            // Values are reported as instance, side, pin and value, so this is the set of pin 28
            // to 10 sent above, coming back from the engine.
            selection = selection || c.text.find("[1,\"gui\",28,10]") != std::string::npos;
            lastFrame = lastFrame || c.text.find("[4,\"dsp\",7,100]") != std::string::npos;
            tip = tip ||
                  (c.client == 7 && c.text.find("\"text\":\"the sample\"") != std::string::npos);
        }
    }
    EXPECT_TRUE(picture);
    EXPECT_TRUE(selection);
    EXPECT_TRUE(tip);
    EXPECT_TRUE(lastFrame);
    // A page that comes later starts from the state as it is now.
    const auto hello = session->hello();
    // An ASSERT, because the lines after it index the first message. The value 10 they look for is
    // the one set during the run, not one from the patch file.
    ASSERT_FALSE(hello.empty());
    EXPECT_NE(hello[0].text.find("\"t\":\"hello\""), std::string::npos);
    EXPECT_NE(hello[0].text.find("\"value\":10"), std::string::npos);
}

// The pictures are PNG made in memory: the bytes the png output would write, and no file on the
// way (not in the working folder, where a session without a folder of its own would put them).
TEST_F(ThreadedLiveSession, MakesItsPicturesInMemory)
{
    const fs::path stray = fs::current_path() / "1.png";
    std::error_code ec;
    // Clears a picture left by an earlier run, which would otherwise fail the check below. With
    // the error code a missing file does not throw.
    fs::remove(stray, ec);
    session->start();
    // Sharing ownership keeps the bytes alive after the change that carried them is gone. The loop
    // ends with the first batch that holds a picture of instance 1.
    std::shared_ptr<const std::string> png;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!png && std::chrono::steady_clock::now() < until)
    {
        for (auto& c : session->take())
            if (c.kind == qvh::LiveSession::Change::Picture && c.instance == 1)
                png = c.bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    session->stop();
    EXPECT_FALSE(fs::exists(stray));
    ASSERT_TRUE(png);
    EXPECT_TRUE(session->faults().empty());
    std::string error;
    // Writes the same instance after the stop, at the scale the session was given (1.0), so the
    // two pictures can be compared byte for byte.
    ASSERT_TRUE(engine->writePng(1, dir.path("offline.png"), 1.0, error)) << error;
    std::ifstream in(dir.path("offline.png"), std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the binary
    // contents.
    EXPECT_TRUE(*png == written) << png->size() << " bytes against " << written.size();
}

// DSP sets from the page on the audio thread: their bytes reach the module in storage made
// before the run, which the audio thread takes back after the block, so it allocates nothing.
class ThreadedLiveDspSets : public ::testing::Test
{
protected:
    // The engine starts without instances; each test adds the probe it needs before the run.
    void SetUp() override
    {
        const auto& b = qvtest::probes();
        ASSERT_TRUE(b.bundle) << b.error;
        qvh::EngineConfig c;
        c.threaded = true;
        c.editorPeriodMs = 1.0;
        engine = std::make_unique<qvh::Engine>(*b.bundle, b.descriptions, c);
    }
    // Runs live until `blocks` blocks have run (the observer sees each block's first frame).
    void runFor(int64_t blocks, const std::function<void(int64_t)>& eachBlock = {})
    {
        std::atomic<int64_t> n{0};
        engine->observeBlocks(
            [&, blocks](int64_t, int32_t)
            {
                const int64_t k = ++n;
                if (eachBlock)
                    eachBlock(k);
                if (k == blocks)
                    link.stop();
            });
        engine->runLive(link);
    }

    std::unique_ptr<qvh::Engine> engine;
    qvh::LiveLink link;
};

#if QV_WAV_COUNTING_NEW
// A set at every editor pass while blocks 100 to 300 run watched; nothing else in this run
// allocates once it has settled (the probe sends nowhere, the editor has nothing else to do).
TEST_F(ThreadedLiveDspSets, TakeNoAllocationOnTheAudioThread)
{
    const int probe = engine->addInstance("probe", "QV_ProbeStream", true, false);
    const qvh::PinRef stream = engine->pin(probe, qvh::Side::Dsp, "2");
    std::atomic<int64_t> delivered{0};
    engine->observe(stream,
                    [&](int64_t, const qvh::PinRef&, const uint8_t*, int32_t) { ++delivered; });
    // Made before: the watch counts every thread's allocations.
    const qvh::Bytes yes = qvh::bytesOfBool(true), no = qvh::bytesOfBool(false);
    // Each pass sends the opposite of the value before it, so consecutive sets always differ.
    bool on = false;
    link.onEditorPass = [&](qvh::LiveEditor&)
    {
        on = !on;
        const qvh::Bytes& v = on ? yes : no;
        link.setDsp(stream, v.data(), static_cast<int32_t>(v.size()));
    };
    std::atomic<size_t> peak{0};
    runFor(300,
           [&](int64_t k)
           {
               // Block 100 resets the delivery count and arms the watch together, so both cover
               // the same stretch. The limit is far beyond anything the run could ask for; it is
               // the peak of zero checked afterwards that decides the test.
               if (k == 100)
               {
                   delivered = 0;
                   wavfx::armAllocations(std::numeric_limits<size_t>::max() / 2);
               }
               else if (k == 300)
               {
                   // The peak is read before the watch is disarmed, and in the block callback, so
                   // nothing that happens during shutdown is counted.
                   peak = wavfx::peakAllocatedBytes();
                   wavfx::disarmAllocations();
               }
           });
    // Without this the zero peak would prove little: it shows that sets really reached the module
    // during the watched blocks.
    EXPECT_GT(delivered.load(), 50);
    EXPECT_EQ(peak.load(), 0u);
    EXPECT_TRUE(engine->faults().empty());
}
#endif

// More sets than a block may take wait for the next blocks, in the order sent; values longer
// than a DSP set may carry are refused before anything is queued.
TEST_F(ThreadedLiveDspSets, BeyondABlocksShareWaitInOrder)
{
    const int probe = engine->addInstance("probe", "QV_ProbeOrder", true, false);
    const qvh::PinRef number = engine->pin(probe, qvh::Side::Dsp, "0");
    // Three full shares and five more, so the sets need four blocks: three filled to the limit and
    // a fourth with the rest.
    const int sets = 3 * qvh::LiveLink::kDspSetsPerBlock + 5;
    std::vector<std::pair<int64_t, int32_t>> seen; // [audio] until the run ends
    // Reserved up front, with eight spare places for values that are not among the sets, and the
    // observer stops at the capacity, so recording never grows the vector on the audio thread.
    seen.reserve(static_cast<size_t>(sets) + 8);
    engine->observe(number,
                    [&](int64_t frame, const qvh::PinRef&, const uint8_t* data, int32_t size)
                    {
                        // Stays -1 if the value is not four bytes long, which then fails the
                        // sequence check below.
                        int32_t v = -1;
                        if (size == 4)
                            std::memcpy(&v, data, 4);
                        if (seen.size() < seen.capacity())
                            seen.emplace_back(frame, v);
                    });
    bool sent = false;
    link.onEditorPass = [&](qvh::LiveEditor&)
    {
        // Only the first editor pass sends, so all the sets are queued in one go and the limit per
        // block has to come into play.
        if (std::exchange(sent, true))
            return;
        const std::vector<uint8_t> tooLong(qvh::LiveLink::kDspValueMax + 1, 0);
        EXPECT_FALSE(link.setDsp(number, tooLong.data(), static_cast<int32_t>(tooLong.size())));
        // Each value is its own position in the sequence, which lets the check below find a lost,
        // repeated or swapped set by comparing value and index.
        for (int32_t k = 0; k < sets; ++k)
            EXPECT_TRUE(link.setDsp(number, reinterpret_cast<const uint8_t*>(&k), 4));
    };
    runFor(40);
    // After the first value, which the start delivers.
    ASSERT_GE(seen.size(), size_t(sets));
    // Counts back from the end to skip what came before the sets. With one start value, from is 1
    // and seen[1] must hold 0. The ASSERT above keeps this unsigned subtraction from wrapping.
    const size_t from = seen.size() - static_cast<size_t>(sets);
    std::map<int64_t, int> perBlock;
    for (size_t k = from; k < seen.size(); ++k)
    {
        EXPECT_EQ(seen[k].second, static_cast<int32_t>(k - from));
        // Sets delivered in the same block share a frame, so counting by frame gives the number
        // each block took.
        ++perBlock[seen[k].first];
    }
    EXPECT_EQ(perBlock.size(), 4u);
    for (const auto& [frame, n] : perBlock)
        EXPECT_LE(n, qvh::LiveLink::kDspSetsPerBlock) << frame;
    EXPECT_TRUE(engine->faults().empty());
}

} // namespace
