// Every object the host creates through a bundle is released exactly once: when its engine goes,
// and on every path where building an instance fails half-way. A probe module counts its live
// objects and reports the count, so the test sees the bundle's side of the bookkeeping.

#include "HostFixture.h"

#include <gtest/gtest.h>

namespace
{

using qvtest::probes;

// The probe-life objects alive, as one freshly created probe reports (itself included).
int liveProbeObjects()
{
    auto e = qvtest::makeEngine(probes());
    const int p = e->addInstance("life", "QV_ProbeLife", true, false);
    qvtest::PinLog live;
    live.attach(*e, e->pin(p, qvh::Side::Dsp, "Live"));
    e->run(64);
    EXPECT_GE(live.size(), 1u);
    return live.size() ? qvtest::valueOf<int32_t>(live.last()) : -1;
}

TEST(Ownership, AnEngineReleasesItsInstancesWhenItGoes)
{
    QV_REQUIRE_BUNDLE(probes());
    EXPECT_EQ(liveProbeObjects(), 1);
    {
        auto e = qvtest::makeEngine(probes());
        for (const char* name : {"a", "b", "c"})
            e->addInstance(name, "QV_ProbeLife", true, false);
        e->run(64);
    }
    // Neither kept (a release missing) nor freed twice (the count would drop below one, or the
    // sanitizers would stop the run).
    EXPECT_EQ(liveProbeObjects(), 1);
}

TEST(Ownership, AHalfBuiltInstanceIsReleasedOnEveryFailure)
{
    QV_REQUIRE_BUNDLE(probes());
    struct Case
    {
        const char* id;
        const char* problem; // part of the EngineError's text
    };
    const Case cases[] = {
        // The GUI half is created but offers no GUI plug-in interface: both halves go.
        {"QV_ProbeLife", "is not a GUI plug-in"},
        // The DSP half is created, the GUI half cannot be: the DSP half goes.
        {"QV_ProbeLifeNoGui", "cannot create the GUI side"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto e = qvtest::makeEngine(probes());
        try
        {
            e->addInstance("both", c.id, true, true);
            ADD_FAILURE() << "no EngineError";
        }
        catch (const qvh::EngineError& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
        }
        EXPECT_EQ(e->instanceCount(), 0);
        EXPECT_EQ(liveProbeObjects(), 1);
    }
}

} // namespace
