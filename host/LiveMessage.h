// The messages a live page sends to `qvhost serve` (docs/serve.md lists them): one JSON object
// per WebSocket text message, read strictly. Each names its kind in "t" and carries exactly the
// members of that kind; numbers are finite and in range, texts well-formed UTF-8 and bounded.
// Whether the instance and pin exist is the session's to check (LiveSession::accept); this
// reader knows no patch, so that it can be fuzzed on its own.
#pragma once

#include "Engine.h"
#include "Pins.h"

#include <cstdint>
#include <string>

namespace qvh
{

struct LiveCommand
{
    enum Kind
    {
        Input, // a pointer or wheel event, a context-menu request or choice, a tooltip request
        Set,   // a pin of an instance set from its text form
        File,  // a file-name pin set to a file chosen among those offered
        Files, // the list of files the page may offer
        Sound, // the page starts or stops hearing the patch
    } kind = Input;
    EditorInput input; // Input; for Menu an empty item only asks for the items
    PinRef pin;        // Set, File
    std::string value; // Set: the value as text; File: the name below the folder
    int root = 0;      // File: which allowed folder
    bool on = false;   // Sound
};

// Longest message the page may send, in bytes, and longest text in it.
constexpr size_t kLiveMessageMax = 8192;
constexpr size_t kLiveTextMax = 4096;

// Reads one message. False with the reason (naming the member) when it is not one of the forms;
// `out` is then unspecified.
bool parseLiveCommand(const std::string& text, LiveCommand& out, std::string& error);

} // namespace qvh
