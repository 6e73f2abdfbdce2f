// Loads a bundle and its module descriptions once per test binary, and builds engines on them:
// every module test reaches the modules the way a host does, through MP_GetFactory.
#pragma once

#include "Bundle.h"
#include "Descriptions.h"
#include "Engine.h"
#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qvtest
{

struct LoadedBundle
{
    std::unique_ptr<qvh::Bundle> bundle;
    qvh::Descriptions descriptions;
    std::string error;
};

// The pack's bundle with descriptions/ (loaded once); check `error` before use.
inline const LoadedBundle& pack()
{
    static LoadedBundle b = []
    {
        LoadedBundle l;
        l.bundle = qvh::Bundle::load(QV_BUNDLE_PATH, l.error);
        if (l.bundle && !l.descriptions.loadDirectory(QV_DESCRIPTIONS_DIR, l.error))
            l.bundle.reset();
        return l;
    }();
    return b;
}

// The test-only probe bundle with tests/probes/descriptions.
inline const LoadedBundle& probes()
{
    static LoadedBundle b = []
    {
        LoadedBundle l;
        l.bundle = qvh::Bundle::load(QV_PROBE_BUNDLE_PATH, l.error);
        if (l.bundle && !l.descriptions.loadDirectory(QV_PROBE_DESCRIPTIONS_DIR, l.error))
            l.bundle.reset();
        return l;
    }();
    return b;
}

inline std::unique_ptr<qvh::Engine> makeEngine(const LoadedBundle& b, double rate = 48000.0,
                                               int block = 64, std::string baseDir = {})
{
    qvh::EngineConfig c;
    c.sampleRate = rate;
    c.blockSize = block;
    c.baseDir = std::move(baseDir);
    return std::make_unique<qvh::Engine>(*b.bundle, b.descriptions, c);
}

// Every value a pin sends or receives, with its frame.
struct PinLog
{
    struct Entry
    {
        int64_t frame;
        qvh::Bytes data;
    };
    std::vector<Entry> entries;
    void attach(qvh::Engine& e, const qvh::PinRef& pin)
    {
        e.observe(pin,
                  [this](int64_t frame, const qvh::PinRef&, const uint8_t* d, int32_t n) {
                      entries.push_back({frame, qvh::Bytes(d, d + (n > 0 && d ? n : 0))});
                  });
    }
    const qvh::Bytes& last() const { return entries.back().data; }
    // The values after start, in order: those at frame 0 (every pin's first value) left out.
    std::vector<qvh::Bytes> afterStart() const
    {
        std::vector<qvh::Bytes> v;
        for (const auto& e : entries)
            if (e.frame > 0)
                v.push_back(e.data);
        return v;
    }
    size_t size() const { return entries.size(); }
};

template <typename T> T valueOf(const qvh::Bytes& b)
{
    T v{};
    std::memcpy(&v, b.data(), std::min(sizeof(T), b.size()));
    return v;
}
inline std::vector<float> floatsOf(const qvh::Bytes& b)
{
    return qvh::floatsOf(b.data(), static_cast<int32_t>(b.size()));
}

} // namespace qvtest

namespace qvh
{
// Found by argument-dependent lookup: test listings and failures show "dsp" or "gui", not bytes.
inline void PrintTo(const Side& s, std::ostream* os)
{
    *os << sideName(s);
}
} // namespace qvh

#define QV_REQUIRE_BUNDLE(b)                                                                       \
    do                                                                                             \
    {                                                                                              \
        ASSERT_TRUE((b).bundle) << (b).error;                                                      \
    } while (0)

namespace qvtest
{
// A fixture (or, with Base = ::testing::TestWithParam<P>, a table's fixture) whose tests need the
// pack's bundle: each fails at its start, saying why, when the bundle did not load.
template <class Base = ::testing::Test> class PackTest : public Base
{
protected:
    void SetUp() override { QV_REQUIRE_BUNDLE(pack()); }
};

// The same for the probe bundle, whose tests are skipped in a build without it.
template <class Base = ::testing::Test> class ProbeTest : public Base
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(QV_PROBE_BUNDLE_PATH))
            GTEST_SKIP() << "probe bundle not built";
        QV_REQUIRE_BUNDLE(probes());
    }
    const LoadedBundle& b() { return probes(); }
};
} // namespace qvtest
