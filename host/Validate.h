// Robustness validation of registrations: each (identifier, side) that the descriptions name is
// created through the bundle's factory in a forked child process, opened with its description
// and driven with reproducible random input (values at the extremes of every pin type, NaN and
// infinities, odd and large blobs, odd and long texts, random audio) at several block sizes and
// sample rates, in a temporary working folder; optionally both halves of a module together on the
// threaded engine. The parent catches what the child cannot report:
// a crash (signal), a hang (time limit), a non-zero exit (a sanitizer report).
#pragma once

#include "Bundle.h"
#include "Descriptions.h"
#include "Engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvh
{

struct Registration
{
    std::string id;
    Side side = Side::Dsp;
    bool bothHalves = false; // the module's two halves in one instance (`side` is then Dsp)
};

// "dsp", "gui", or "dsp+gui" for both halves together.
const char* registrationSides(const Registration& r);

// Every registration the descriptions know, or those of the named identifiers (both sides where
// described, each on its own). With `halvesTogether`, one registration per identifier instead,
// with both its halves where it has two. Throws std::invalid_argument naming an unknown
// identifier.
std::vector<Registration> registrationsToValidate(const Descriptions& descriptions,
                                                  const std::vector<std::string>& ids,
                                                  bool halvesTogether = false);

struct ValidateOptions
{
    uint64_t seed = 1;
    int timeoutSeconds = 60; // per registration
    // Runs on the threaded engine (host/ThreadedRun.h), the halves of a module together, so that
    // what crosses between them meets a real audio and editor thread (and ThreadSanitizer). The
    // wide channel runs are left to the offline validation.
    bool threaded = false;
};

// What one registration was driven with.
struct DriveCounts
{
    int runs = 0;       // engines built (block size x sample rate x channel count)
    int64_t frames = 0; // DSP frames run
    int64_t processCalls = 0;
    int64_t values = 0; // pin values set: numbers and bools
    int64_t blobs = 0;
    int64_t texts = 0;
    int64_t signals = 0;  // audio inputs driven
    int64_t gestures = 0; // pointer gestures sent to drawing modules: none before the editor
                          // side gives pointer input (see drive() in Validate.cpp)
};

struct ValidateResult
{
    Registration registration;
    enum Outcome
    {
        Ok,
        Faults,     // the engine recorded failures at the boundary
        Error,      // the registration could not be set up (creation failed)
        Crash,      // the child died of a signal
        Hang,       // the child exceeded the time limit
        ExitStatus, // the child exited non-zero by itself (sanitizer report)
    } outcome = Ok;
    std::string detail; // faults, signal name, error text
    DriveCounts counts;
};

// Validates one registration in a child process. `seed` and the registration fix the input.
ValidateResult validateRegistration(const Bundle& bundle, const Descriptions& descriptions,
                                    const Registration& registration,
                                    const ValidateOptions& options);

const char* outcomeName(ValidateResult::Outcome o);

} // namespace qvh
