// Test signals on DSP audio inputs (qvh::Signal): their value at each frame, and the streaming
// changes an input is told about. A settled stretch of a signal is announced as a streaming stop
// at the frame it begins (every change of a gate's level is one), a moving one as a start.
#pragma once

#include "Engine.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qvh
{

// A signal on one audio input, with its times turned into frames once.
struct SignalState
{
    int pin;
    Signal signal;
    std::vector<std::pair<int64_t, int64_t>> gateFrames; // Gate: (on, off) frames, rising
};

SignalState signalState(int pin, Signal signal, double sampleRate);

// The signal's value at `frame`.
float signalValue(const SignalState& s, double sampleRate, int64_t frame);

// The streaming state the signal's input is given: (frame, streaming) in time order, the first
// at frame 0.
std::vector<std::pair<int64_t, bool>> signalChanges(const SignalState& s, double sampleRate);

} // namespace qvh
