// qvhost demo: the sample oscillator end to end, with nothing needed from outside.
//
// Writes into the output folder a sample made here (a harmonic tone with a sampler loop, from 0
// back to 0), its pitch sequence as a control-signal WAV, and the patch that plays them (the text
// of examples/sample-osc-demo.json); then runs that patch through the reference host: the DSP WAV
// loader feeds the sample oscillator, which plays a melody through a sustain loop with a
// crossfade, a held note with vibrato and a ping-pong passage, rendered to a WAV file.
#pragma once

#include <string>

// Runs the demo into `outDir` (created if needed; empty: ./qvhost-demo). An empty bundle path or
// descriptions folder takes the ones beside the qvhost executable. Prints the files written on
// standard output and problems on standard error ("qvhost: ..."). Returns 0 on success, 1 when a
// file could not be written or a module faulted, 2 when the bundle, the descriptions or the patch
// cannot be used.
int runDemo(const std::string& outDir, const std::string& bundlePath,
            const std::string& descriptionsDir);
