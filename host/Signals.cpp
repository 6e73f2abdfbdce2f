// Test signals: values and streaming changes.

#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qvh
{

SignalState signalState(int pin, Signal signal, double sampleRate)
{
    SignalState st{pin, std::move(signal), {}};
    for (const auto& [on, off] : st.signal.gates)
        if (std::llround(on * sampleRate) < std::llround(off * sampleRate))
            st.gateFrames.emplace_back(std::llround(on * sampleRate),
                                       std::llround(off * sampleRate));
    // Sorted and without overlaps (a patch's pairs already rise), for the bisection below.
    std::sort(st.gateFrames.begin(), st.gateFrames.end());
    // Pairs that overlap or just touch become one: (10, 20), (12, 15), (20, 30) give (10, 30). The
    // max keeps a nested pair from shortening the one around it.
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& g : st.gateFrames)
        if (!merged.empty() && g.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, g.second);
        else
            merged.push_back(g);
    st.gateFrames = std::move(merged);
    return st;
}

float signalValue(const SignalState& s, double sampleRate, int64_t frame)
{
    const Signal& g = s.signal;
    switch (g.kind)
    {
    case Signal::Constant:
        return g.value;
    case Signal::Gate:
    {
        // The pairs rise, so only the last one that began by `frame` can hold it high: found by
        // bisection, the cost of a frame does not grow with the number of gates.
        const auto after = std::upper_bound(s.gateFrames.begin(), s.gateFrames.end(), frame,
                                            [](int64_t f, const std::pair<int64_t, int64_t>& p)
                                            { return f < p.first; });
        // The off frame is already low: with (10, 20) and (30, 40), frame 10 is high, while 20 and
        // 25 are low.
        return after != s.gateFrames.begin() && frame < std::prev(after)->second ? g.high : g.low;
    }
    case Signal::Ramp:
    {
        const int64_t a = std::llround(g.start * sampleRate), b = std::llround(g.end * sampleRate);
        // Passing both tests means a < frame < b, so the division below never sees zero. From 0 to
        // 1 over frames 100 to 300, frame 150 gives 0.25.
        if (frame <= a)
            return g.from;
        if (frame >= b)
            return g.to;
        return static_cast<float>(g.from + (static_cast<double>(g.to) - g.from) *
                                               double(frame - a) / double(b - a));
    }
    case Signal::Sine:
        return static_cast<float>(g.offset + g.amplitude * std::sin(2.0 * M_PI * g.frequency *
                                                                        double(frame) / sampleRate +
                                                                    g.phase));
    case Signal::Samples:
        return frame >= 0 && frame < static_cast<int64_t>(g.samples.size())
                   ? g.samples[static_cast<size_t>(frame)]
                   : 0.0f;
    }
    return 0.0f;
}

std::vector<std::pair<int64_t, bool>> signalChanges(const SignalState& s, double sampleRate)
{
    std::vector<std::pair<int64_t, bool>> out;
    const auto add = [&](int64_t f, bool streaming)
    { out.emplace_back(std::max<int64_t>(0, f), streaming); };
    const Signal& g = s.signal;
    switch (g.kind)
    {
    case Signal::Constant:
        add(0, false);
        break;
    case Signal::Gate:
    {
        // Frame 0 is listed even without gates, so the input always gets an initial state; a gate
        // that starts there is a duplicate, removed below.
        std::vector<int64_t> changes{0};
        for (const auto& [on, off] : s.gateFrames)
        {
            changes.push_back(on);
            changes.push_back(off);
        }
        std::sort(changes.begin(), changes.end());
        changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
        // NAN differs from every value, so the first comparison cannot suppress a change.
        float last = NAN;
        for (int64_t f : changes)
        {
            const float v = signalValue(s, sampleRate, f);
            // After frame 0 a change counts only if the level differs, so equal high and low
            // levels add nothing more.
            if (f == 0 || v != last)
                add(f, false);
            last = v;
        }
        break;
    }
    case Signal::Ramp:
    {
        const int64_t a = std::llround(g.start * sampleRate), b = std::llround(g.end * sampleRate);
        // A ramp from frame 100 to 300 gives a stop at 0, a start at 100 and a stop at 300; one
        // from -50 to 100 starts at 0 and stops at 100.
        add(0, a <= 0 && b > 0);
        if (a > 0)
            add(a, true);
        if (b > std::max<int64_t>(a, 0))
            add(b, false);
        break;
    }
    case Signal::Sine:
        add(0, true);
        break;
    case Signal::Samples:
        // With 480 samples the stop comes at frame 480, where signalValue begins to return 0; with
        // none, the stop at 0 is the only entry.
        add(0, !g.samples.empty());
        if (!g.samples.empty())
            add(static_cast<int64_t>(g.samples.size()), false);
        break;
    }
    return out;
}

} // namespace qvh
