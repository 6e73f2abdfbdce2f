// Patch files and module descriptions: every kind of mistake gives one message that names the
// file, the entry and the problem, before anything runs; a good patch runs and writes its outputs.

#include "HostFixture.h"
#include "JsonCheck.h"
#include "Patch.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"
#include "wav_fixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <sys/stat.h>

namespace
{

// A small catalogue shaped like the pack's modules: a loader with channel outputs, an
// oscillator with audio pins, a GUI saver with channel inputs, a module with both halves.
const char* const kDescriptions[] = {
    R"({"id": "T_Loader", "name": "Loader", "summary": "loads",
        "dsp": {"pins": [
          {"direction": "in", "type": "text", "caption": "File Name", "default": ""},
          {"direction": "in", "type": "bool", "caption": "Load Trigger", "default": "false"},
          {"direction": "in", "type": "enum", "caption": "Load Mode", "default": "1", "choices": "On Trigger=0,On Name Change=1"},
          {"direction": "out", "type": "int", "caption": "Length"}],
          "channel_pins": {"direction": "out", "type": "blob", "caption": "Channel", "count": 2}}})",
    R"({"id": "T_Osc", "name": "Osc", "summary": "plays",
        "dsp": {"pins": [
          {"direction": "in", "type": "blob", "caption": "Sample"},
          {"direction": "in", "type": "audio", "caption": "Gate", "default": "0"},
          {"direction": "in", "type": "audio", "caption": "Pitch", "default": "0"},
          {"direction": "in", "type": "float", "caption": "Sample Rate", "default": "0"},
          {"direction": "in", "type": "int", "caption": "Start", "default": "0"},
          {"direction": "out", "type": "audio", "caption": "Output"}]}})",
    R"({"id": "T_SaverGui", "name": "Saver", "summary": "saves",
        "gui": {"pins": [
          {"direction": "in", "type": "text", "caption": "File Name", "default": ""},
          {"direction": "in", "type": "bool", "caption": "Save Trigger", "default": "false"},
          {"direction": "in", "type": "int", "caption": "Bit Depth", "default": "0", "choices": "16 Bit=0,24 Bit=1,32 Bit Float=2"},
          {"direction": "out", "type": "text", "caption": "Choices"}],
          "channel_pins": {"direction": "in", "type": "blob", "caption": "Channel", "count": 2}}})",
    R"({"id": "T_Both", "name": "Both", "summary": "two halves",
        "dsp": {"pins": [{"direction": "in", "type": "float", "caption": "Level", "default": "0"},
                         {"direction": "out", "type": "float", "caption": "Out"}]},
        "gui": {"pins": [{"direction": "in", "type": "float", "caption": "Level", "default": "0"},
                         {"direction": "out", "type": "blob", "caption": "Picture"}]}})",
};

// Builds a fresh catalogue for each caller, so a test may add modules of its own, as
// ConnectionTest does, without changing what another test sees. The checks are EXPECT and not
// ASSERT because the early return of ASSERT compiles only in a function returning void. A
// description that fails is therefore reported and the loop goes on to the next one.
qvh::Descriptions testDescriptions()
{
    qvh::Descriptions d;
    for (const char* text : kDescriptions)
    {
        // The description is moved into the catalogue at the end of each round, so every round
        // needs a new object to parse into.
        qvh::ModuleDesc m;
        std::string error;
        EXPECT_TRUE(qvh::Descriptions::parse(text, "test.json", m, error)) << error;
        EXPECT_TRUE(d.add(std::move(m), error)) << error;
    }
    return d;
}

void writeText(const std::string& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a reader called right afterwards sees the whole text. Binary mode writes the bytes
    // exactly as given.
    std::ofstream(path, std::ios::binary) << text;
}

// --- bad patches ---

struct BadPatch
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // The whole text of the patch file. It need not be valid JSON: the rows "syntax" and
    // "not_an_object" give a broken text and a text of the wrong shape.
    const char* patch;
    // Empty when the message goes from the file straight to the problem, as for a syntax error or
    // a missing top-level key.
    const char* entry;   // what the message names, after the file
    // Searched for as a part of the message, so the words around it may change without touching
    // the row.
    const char* problem; // and the words of the problem
};

// googletest finds this function through the namespace of its argument and uses it when it prints
// a parameter. Without it the struct would be printed as raw bytes, here the values of four
// pointers, which tell a reader nothing.
void PrintTo(const BadPatch& c, std::ostream* os)
{
    *os << c.name;
}

// One instance list used by most cases; the cases add what is wrong.
#define INSTANCES                                                                                  \
    R"("instances": [{"name": "load", "id": "T_Loader"}, {"name": "osc", "id": "T_Osc"},)"         \
    R"( {"name": "save", "id": "T_SaverGui", "channels": 1}, {"name": "both", "id": "T_Both", "side": "dsp"}])"

// With INSTANCES, "load" keeps its described count of two channels, so pins 0 to 3 are followed by
// "Channel 1" as pin 4 and "Channel 2" as pin 5. That is how connection_twice names one pin both
// as "load.dsp.4" and as "load.dsp.Channel 1". In audio_output_beyond_a_wav_file, 24000 Hz for
// 86400 s makes 2073600000 frames, which at 4 bytes each are 8294400000 bytes, more than the
// 32-bit sizes in a WAV file can count.
const BadPatch kBadPatches[] = {
    {"syntax", "{\"instances\": [\n  {\"name\": \"a\",]}", "", "line 2, column"},
    {"not_an_object", "[1, 2]", "", "must be an object"},
    {"unknown_top_key", "{" INSTANCES ", \"tempo\": 120}", "tempo", "unknown key"},
    {"duplicate_key", "{" INSTANCES ", \"duration\": 1, \"duration\": 2}", "",
     "duplicate key \"duration\""},
    {"no_instances", "{\"duration\": 1}", "", "missing \"instances\""},
    {"empty_instances", "{\"instances\": []}", "instances", "at least one instance"},
    {"sample_rate", "{" INSTANCES ", \"sample_rate\": 100}", "sample_rate", "from 1000 to 768000"},
    {"block_size", "{" INSTANCES ", \"block_size\": 0}", "block_size", "from 1 to 65536"},
    {"duration", "{" INSTANCES ", \"duration\": -1}", "duration", "more than 0"},
    {"unknown_instance_key", R"({"instances": [{"name": "a", "id": "T_Osc", "chanels": 2}]})",
     "instances[0].chanels", "unknown key"},
    {"unknown_identifier",
     R"({"instances": [{"name": "a", "id": "T_Osc"}, {"name": "b", "id": "T_Nope"}]})",
     "instances[1].id", "unknown module identifier \"T_Nope\""},
    {"side_not_described", R"({"instances": [{"name": "a", "id": "T_Osc", "side": "gui"}]})",
     "instances[0].side", "has no GUI side"},
    {"side_name", R"({"instances": [{"name": "a", "id": "T_Osc", "side": "audio"}]})",
     "instances[0].side", "\"dsp\", \"gui\" or \"both\""},
    {"name_twice",
     R"({"instances": [{"name": "a", "id": "T_Osc"}, {"name": "a", "id": "T_Loader"}]})",
     "instances[1].name", "already the name of instances[0]"},
    {"name_with_dot", R"({"instances": [{"name": "a.b", "id": "T_Osc"}]})", "instances[0].name",
     "without dots"},
    {"channels_without_channel_pins",
     R"({"instances": [{"name": "a", "id": "T_Osc", "channels": 2}]})", "instances[0].channels",
     "has no channel pins"},
    {"channels_out_of_range",
     R"({"instances": [{"name": "a", "id": "T_Loader", "channels": 5000}]})",
     "instances[0].channels", "from 0 to 4096"},
    {"pin_index_out_of_range", R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"6": 1}}]})",
     "instances[0].dsp.6", "DSP pin 6 is out of range: \"a\" (T_Osc) has pins 0 to 5"},
    {"channel_pin_out_of_range",
     R"({"instances": [{"name": "a", "id": "T_Loader", "channels": 1, "dsp": {"Channel 2": []}}]})",
     "instances[0].dsp[\"Channel 2\"]", "no DSP pin \"Channel 2\""},
    {"pin_caption_unknown", R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Strat": 1}}]})",
     "instances[0].dsp.Strat", "no DSP pin \"Strat\" on \"a\" (T_Osc)"},
    {"values_for_unused_side",
     R"({"instances": [{"name": "a", "id": "T_Both", "side": "dsp", "gui": {"Level": 1}}]})",
     "instances[0].gui", "has no GUI side in this patch"},
    {"value_set_twice",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"4": 1, "Start": 2}}]})",
     "instances[0].dsp.Start", "is given a value twice"},
    {"float_as_text",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample Rate": "fast"}}]})",
     "instances[0].dsp[\"Sample Rate\"]", "must be a number"},
    {"float_out_of_range",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample Rate": 1e39}}]})",
     "instances[0].dsp[\"Sample Rate\"]", "out of the range of a float pin"},
    {"int_not_integral", R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Start": 1.5}}]})",
     "instances[0].dsp.Start", "must be an integer"},
    {"int_out_of_range",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Start": 2147483648}}]})",
     "instances[0].dsp.Start", "must be an integer from -2147483648 to 2147483647"},
    {"bool_as_number",
     R"({"instances": [{"name": "a", "id": "T_Loader", "dsp": {"Load Trigger": 1}}]})",
     "instances[0].dsp[\"Load Trigger\"]", "must be true or false"},
    {"text_as_number",
     R"({"instances": [{"name": "a", "id": "T_Loader", "dsp": {"File Name": 3}}]})",
     "instances[0].dsp[\"File Name\"]", "must be a string"},
    {"blob_not_floats",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": [1, "x"]}}]})",
     "instances[0].dsp.Sample[1]", "must be a number"},
    {"hex_odd",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": {"hex": "0a1"}}}]})",
     "instances[0].dsp.Sample.hex", "an odd number of hex digits (3)"},
    {"hex_not_a_digit",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": {"hex": "0a 1g"}}}]})",
     "instances[0].dsp.Sample.hex", "not a hex digit at position 5: \"g\""},
    {"hex_not_ascii",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": {"hex": "00\u00e9"}}}]})",
     "instances[0].dsp.Sample.hex", "not a hex digit at position 3: \"\u00e9\""},
    {"hex_space_inside_a_byte",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": {"hex": "00 a b0"}}}]})",
     "instances[0].dsp.Sample.hex", "a space inside a byte at position 5"},
    {"hex_not_text",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": {"hex": 12}}}]})",
     "instances[0].dsp.Sample.hex", "must be a string"},
    {"hex_beside_another_key",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": {"hex": "00", "floats": []}}}]})",
     "instances[0].dsp.Sample.floats", "unknown key"},
    {"blob_object_without_hex",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": {}}}]})",
     "instances[0].dsp.Sample", "missing \"hex\""},
    {"blob_as_text", R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample": "00"}}]})",
     "instances[0].dsp.Sample",
     "an array of numbers (the floats of a sample) or {\"hex\": \"...\"}"},
    {"hex_on_a_float_pin",
     R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Sample Rate": {"hex": "0000803f"}}}]})",
     "instances[0].dsp[\"Sample Rate\"]",
     "{\"hex\": ...} gives the bytes of a blob, and \"Sample Rate\" is not a blob pin (float)"},
    {"hex_on_a_text_pin",
     "{" INSTANCES R"(, "sets": [{"time": 0, "pin": "save.gui.File Name", "value": {"hex": ""}}]})",
     "sets[0].value", "\"File Name\" is not a blob pin (text)"},
    {"hex_odd_in_a_set",
     "{" INSTANCES
     R"(, "sets": [{"time": 0, "pin": "save.gui.Channel 1", "value": {"hex": "f"}}]})",
     "sets[0].value.hex", "an odd number of hex digits (1)"},
    {"unknown_choice",
     R"({"instances": [{"name": "a", "id": "T_Loader", "dsp": {"Load Mode": "Always"}}]})",
     "instances[0].dsp[\"Load Mode\"]",
     "\"Always\" is not a choice of pin \"Load Mode\" (\"On Trigger\", \"On Name Change\")"},
    {"value_on_dsp_output",
     R"({"instances": [{"name": "a", "id": "T_Loader", "dsp": {"Length": 3}}]})",
     "instances[0].dsp.Length", "is an output"},
    {"value_on_audio_input", R"({"instances": [{"name": "a", "id": "T_Osc", "dsp": {"Gate": 1}}]})",
     "instances[0].dsp.Gate", "audio inputs take a signal"},
    {"unknown_substitution",
     R"({"instances": [{"name": "a", "id": "T_Loader", "dsp": {"File Name": "${home}/x.wav"}}]})",
     "instances[0].dsp[\"File Name\"]", "unknown substitution \"${home}\""},
    {"pin_reference_form",
     "{" INSTANCES R"(, "connections": [{"from": "load.Length", "to": "osc.dsp.Start"}]})",
     "connections[0].from", "not a pin reference"},
    {"pin_reference_instance",
     "{" INSTANCES R"(, "connections": [{"from": "lode.dsp.Length", "to": "osc.dsp.Start"}]})",
     "connections[0].from", "no instance named \"lode\""},
    {"pin_reference_side",
     "{" INSTANCES R"(, "connections": [{"from": "load.audio.Length", "to": "osc.dsp.Start"}]})",
     "connections[0].from", "must be \"dsp\" or \"gui\""},
    {"pin_reference_unused_side",
     "{" INSTANCES
     R"(, "connections": [{"from": "both.gui.Picture", "to": "save.gui.Channel 1"}]})",
     "connections[0].from", "\"both\" has no GUI side in this patch"},
    {"connection_types",
     "{" INSTANCES R"(, "connections": [{"from": "load.dsp.Length", "to": "osc.dsp.Gate"}]})",
     "connections[0]",
     "cannot connect \"load.dsp.3\" (\"Length\", out int) to \"osc.dsp.1\" (\"Gate\", in audio): "
     "different types"},
    {"connection_from_input",
     "{" INSTANCES R"(, "connections": [{"from": "osc.dsp.Start", "to": "osc.dsp.Start"}]})",
     "connections[0].from", "is an input: \"from\" must be an output"},
    {"connection_to_output",
     "{" INSTANCES R"(, "connections": [{"from": "load.dsp.Length", "to": "load.dsp.Length"}]})",
     "connections[0].to", "is an output: \"to\" must be an input"},
    {"connection_across_sides",
     "{" INSTANCES
     R"(, "connections": [{"from": "load.dsp.Channel 1", "to": "save.gui.Channel 1"}]})",
     "connections[0]", "DSP pins connect to DSP pins and GUI pins to GUI pins"},
    {"connection_twice",
     "{" INSTANCES
     R"(, "connections": [{"from": "load.dsp.4", "to": "osc.dsp.0"}, {"from": "load.dsp.Channel 1", "to": "osc.dsp.Sample"}]})",
     "connections[1]", "the same connection as connections[0]"},
    {"signal_kind", "{" INSTANCES R"(, "signals": [{"pin": "osc.dsp.Gate", "kind": "noise"}]})",
     "signals[0].kind", "unknown signal kind \"noise\""},
    {"signal_key_of_other_kind",
     "{" INSTANCES
     R"(, "signals": [{"pin": "osc.dsp.Gate", "kind": "constant", "value": 1, "gates": []}]})",
     "signals[0].gates", "unknown key"},
    {"signal_on_value_pin",
     "{" INSTANCES R"(, "signals": [{"pin": "osc.dsp.Start", "kind": "constant", "value": 1}]})",
     "signals[0].pin", "is not a DSP audio input"},
    {"signal_on_connected_input",
     "{" INSTANCES R"(, "connections": [{"from": "osc.dsp.Output", "to": "osc.dsp.Pitch"}],
        "signals": [{"pin": "osc.dsp.Pitch", "kind": "constant", "value": 1}]})",
     "signals[0].pin", "is connected (connections[0])"},
    {"signal_twice",
     "{" INSTANCES
     R"(, "signals": [{"pin": "osc.dsp.1", "kind": "constant", "value": 1}, {"pin": "osc.dsp.Gate", "kind": "sine", "frequency": 2}]})",
     "signals[1].pin", "already has a signal (signals[0])"},
    {"gates_not_rising",
     "{" INSTANCES
     R"(, "signals": [{"pin": "osc.dsp.Gate", "kind": "gate", "gates": [[0.5, 0.6], [0.2, 0.3]]}]})",
     "signals[0].gates[1]", "gate times must rise"},
    {"gate_not_pair",
     "{" INSTANCES R"(, "signals": [{"pin": "osc.dsp.Gate", "kind": "gate", "gates": [[0.5]]}]})",
     "signals[0].gates[0]", "must be a pair"},
    {"ramp_backwards",
     "{" INSTANCES
     R"(, "signals": [{"pin": "osc.dsp.Gate", "kind": "ramp", "start": 0.5, "end": 0.1}]})",
     "signals[0]", "0 <= start < end"},
    {"set_after_end",
     "{" INSTANCES
     R"(, "duration": 1, "sets": [{"time": 1.0, "pin": "load.dsp.Load Trigger", "value": true}]})",
     "sets[0].time", "before the end of the run (1 s)"},
    {"set_on_dsp_output",
     "{" INSTANCES R"(, "sets": [{"time": 0, "pin": "load.dsp.Length", "value": 1}]})",
     "sets[0].pin", "is an output"},
    {"set_bad_value",
     "{" INSTANCES R"(, "sets": [{"time": 0, "pin": "save.gui.Save Trigger", "value": "yes"}]})",
     "sets[0].value", "must be true or false"},
    {"set_of_pins_both_sides",
     "{" INSTANCES
     R"(, "sets": [{"time": 0, "instance": "osc", "dsp": {"Start": 1}, "gui": {"Level": 1}}]})",
     "sets[0]", "under \"dsp\" or under \"gui\" (one side)"},
    {"set_of_pins_no_side", "{" INSTANCES R"(, "sets": [{"time": 0, "instance": "osc"}]})",
     "sets[0]", "under \"dsp\" or under \"gui\""},
    {"set_of_pins_with_pin",
     "{" INSTANCES
     R"(, "sets": [{"time": 0, "instance": "osc", "pin": "osc.dsp.Start", "dsp": {"Start": 1}}]})",
     "sets[0].pin", "not \"pin\" and \"value\""},
    {"side_without_instance",
     "{" INSTANCES R"(, "sets": [{"time": 0, "pin": "osc.dsp.Start", "dsp": {"Start": 1}}]})",
     "sets[0].dsp", "with \"instance\""},
    {"set_of_pins_unknown_instance",
     "{" INSTANCES R"(, "sets": [{"time": 0, "instance": "nope", "dsp": {"Start": 1}}]})",
     "sets[0].instance", "no instance named \"nope\""},
    {"set_of_pins_side_absent",
     "{" INSTANCES R"(, "sets": [{"time": 0, "instance": "osc", "gui": {"0": 1}}]})", "sets[0].gui",
     "has no GUI side"},
    {"set_of_pins_empty", "{" INSTANCES R"(, "sets": [{"time": 0, "instance": "osc", "dsp": {}}]})",
     "sets[0].dsp", "names no pin"},
    {"set_of_pins_twice",
     "{" INSTANCES R"(, "sets": [{"time": 0, "instance": "osc", "dsp": {"Start": 1, "4": 2}}]})",
     "sets[0].dsp.Start", "is named twice"},
    {"set_of_pins_output",
     "{" INSTANCES R"(, "sets": [{"time": 0, "instance": "load", "dsp": {"Length": 1}}]})",
     "sets[0].dsp.Length", "is an output"},
    {"set_of_pins_bad_value",
     "{" INSTANCES
     R"(, "sets": [{"time": 0, "instance": "save", "gui": {"Save Trigger": true, "Bit Depth": "8 Bit"}}]})",
     "sets[0].gui[\"Bit Depth\"]", "is not a choice of pin \"Bit Depth\""},
    {"set_of_pins_time",
     "{" INSTANCES R"(, "sets": [{"time": -1, "instance": "osc", "dsp": {"Start": 1}}]})",
     "sets[0].time", "must be from 0"},
    {"output_kind",
     "{" INSTANCES R"(, "outputs": [{"kind": "svg", "pin": "osc.dsp.Output", "file": "a.png"}]})",
     "outputs[0].kind", "unknown output kind \"svg\""},
    {"audio_output_not_audio",
     "{" INSTANCES
     R"(, "outputs": [{"kind": "audio", "pin": "load.dsp.Length", "file": "a.wav"}]})",
     "outputs[0]", "is not a DSP audio pin"},
    {"blob_output_not_blob",
     "{" INSTANCES R"(, "outputs": [{"kind": "blob", "pin": "load.dsp.Length", "file": "a.wav"}]})",
     "outputs[0].pin", "is not a blob pin"},
    {"blobs_which",
     "{" INSTANCES
     R"(, "outputs": [{"kind": "blob", "pin": "load.dsp.4", "file": "a.wav", "blobs": "first"}]})",
     "outputs[0].blobs", "\"every\" or \"last\""},
    {"bits",
     "{" INSTANCES
     R"(, "outputs": [{"kind": "audio", "pin": "osc.dsp.Output", "file": "a.wav", "bits": 12}]})",
     "outputs[0].bits", "must be 8, 16, 24 or 32"},
    {"output_absolute",
     "{" INSTANCES
     R"(, "outputs": [{"kind": "audio", "pin": "osc.dsp.Output", "file": "/tmp/a.wav"}]})",
     "outputs[0].file", "relative to the output folder"},
    {"output_escapes",
     "{" INSTANCES
     R"(, "outputs": [{"kind": "audio", "pin": "osc.dsp.Output", "file": "x/../../a.wav"}]})",
     "outputs[0].file", "no \"..\""},
    {"output_twice",
     "{" INSTANCES R"(, "outputs": [{"kind": "audio", "pin": "osc.dsp.Output", "file": "a.wav"},
        {"kind": "log", "pins": ["osc.dsp.Start"], "file": "./a.wav"}]})",
     "outputs[1].file", "already written by outputs[0]"},
    {"blob_numbers_take_a_later_name",
     "{" INSTANCES
     R"(, "outputs": [{"kind": "blob", "pin": "load.dsp.Channel 1", "file": "take.wav"},
        {"kind": "audio", "pin": "osc.dsp.Output", "file": "./take-0001.wav"}]})",
     "outputs[1].file",
     "\"take-0001.wav\" is one of the files outputs[0] writes its samples to (\"take-0001.wav\", "
     "\"take-0002.wav\", ...)"},
    {"blob_numbers_take_an_earlier_name",
     "{" INSTANCES
     R"(, "outputs": [{"kind": "log", "pins": ["osc.dsp.Start"], "file": "s/t-12345.wav"},
        {"kind": "blob", "pin": "load.dsp.Channel 2", "file": "s/t.wav", "bits": 16}]})",
     "outputs[1].file", "include \"s/t-12345.wav\", written by outputs[0]"},
    {"output_file_is_another_folder",
     "{" INSTANCES R"(, "outputs": [{"kind": "audio", "pin": "osc.dsp.Output", "file": "a.wav"},
        {"kind": "log", "pins": ["osc.dsp.Start"], "file": "a.wav/pins.jsonl"}]})",
     "outputs[1].file", "need one name as a file and as a folder"},
    {"audio_output_beyond_a_wav_file", "{" INSTANCES R"(, "sample_rate": 24000, "duration": 86400,
        "outputs": [{"kind": "audio", "pin": "osc.dsp.Output", "file": "day.wav"}]})",
     "outputs[0]", "a WAV file cannot hold 1 channel(s) of 2073600000 frames at 32 bits"},
    {"blob_output_rate_beyond_a_wav_file",
     "{" INSTANCES R"(, "outputs": [{"kind": "blob", "pin": "load.dsp.Channel 1", "file": "b.wav",
        "sample_rate": 2147483647}]})",
     "outputs[0]", "a WAV file cannot hold a sample at 32 bits and 2147483647 Hz"},
    {"log_without_pins",
     "{" INSTANCES R"(, "outputs": [{"kind": "log", "pins": [], "file": "a.jsonl"}]})",
     "outputs[0].pins", "at least one pin"},
    {"log_pin_twice",
     "{" INSTANCES
     R"(, "outputs": [{"kind": "log", "pins": ["osc.dsp.4", "osc.dsp.Start"], "file": "a.jsonl"}]})",
     "outputs[0].pins[1]", "already in this log"},
    {"wav_signal_missing_file",
     "{" INSTANCES
     R"(, "signals": [{"pin": "osc.dsp.Gate", "kind": "wav", "file": "missing.wav"}]})",
     "signals[0].file", "cannot read"},
    {"wav_signal_channel",
     "{" INSTANCES
     R"(, "signals": [{"pin": "osc.dsp.Gate", "kind": "wav", "file": "${patch}/mono.wav", "channel": 1}]})",
     "signals[0].channel", "has 1 channel(s)"},
};

// Adds nothing to its base; it ties the suite's name to the type of its rows. Each row runs as a
// test of its own, so one that fails does not hide the rows after it.
class BadPatchTest : public ::testing::TestWithParam<BadPatch>
{
};

// Writes the row's text to a file, reads it as a patch and takes the exception's message apart:
// the file must come first, then the entry, and the problem must appear somewhere in one line. At
// the end it checks that reading left no output folder behind.
TEST_P(BadPatchTest, NamesFileEntryAndProblem)
{
    const BadPatch& c = GetParam();
    wavfx::TempDir dir;
    // A file of one channel and three frames, written for every row although only
    // wav_signal_channel reads it. That row asks for channel 1, and channels count from 0, so a
    // mono file does not have it. The row wav_signal_missing_file names a file that is not made
    // here.
    qv::WavFile32 mono;
    const float v[3] = {0.25f, 0.5f, 0.75f};
    mono.setChannel(0, 3, v);
    mono.sampleRate = 48000;
    ASSERT_TRUE(mono._saveWav(dir.wpath("mono.wav"), 32));
    const std::string path = dir.path("bad.json");
    writeText(path, c.patch);
    const qvh::Descriptions d = testDescriptions();
    try
    {
        // The output folder is only named here, never created by the test, so the check at the end
        // can tell whether reading a patch makes it. If the call returns, FAIL ends the test
        // before the message checks, which would have nothing to look at.
        qvh::readPatchFile(path, d, dir.path("out"));
        FAIL() << "accepted: " << c.patch;
    }
    catch (const qvh::PatchError& e)
    {
        const std::string m = e.what();
        // A search with rfind from position 0 can match only at the very start, so this asks
        // whether the message begins with the path.
        EXPECT_EQ(m.rfind(path + ": ", 0), 0u) << m;
        // An entry such as "tempo" is looked for as ": tempo: ", with both separators, so that a
        // longer name containing it does not pass. With an empty entry only ": " remains, which
        // the path's prefix already supplies, so those rows rest on the prefix and the problem's
        // words.
        EXPECT_NE(m.find(std::string(": ") + c.entry + (*c.entry ? ": " : "")), std::string::npos)
            << m;
        EXPECT_NE(m.find(c.problem), std::string::npos) << m;
        // Some patches hold line breaks themselves, "syntax" among them, and a message that quoted
        // the text as it stands would spread over several lines.
        EXPECT_EQ(m.find('\n'), std::string::npos) << "one line: " << m;
    }
    // Reached by the rows that threw as expected, since the handler falls through to here.
    EXPECT_FALSE(wavfx::fileExists(dir.path("out"))) << "nothing is prepared for a bad patch";
}

// The function turns each row into a readable test name, such as
// Patch/BadPatchTest.NamesFileEntryAndProblem/syntax. Without it the tests would be numbered, and
// adding a row in the middle would shift the names of those behind it.
INSTANTIATE_TEST_SUITE_P(Patch, BadPatchTest, ::testing::ValuesIn(kBadPatches),
                         [](const ::testing::TestParamInfo<BadPatch>& i)
                         { return std::string(i.param.name); });

// --- good patches, parsed ---

TEST(PatchParse, ValuesByIndexAndCaptionEncodeTheirType)
{
    const qvh::Descriptions d = testDescriptions();
    // The first folder replaces ${patch} and the second ${out}. Neither has to exist, since the
    // substitution is text only and this patch names no file that the reader itself opens.
    const qvh::PatchPaths paths{"/p", "/o"};
    // Values are given in each form the reader takes: by index ("1" is Load Trigger), by caption,
    // by the text of a choice, as a word for an infinity, and as an array of floats.
    const qvh::Patch p = qvh::parsePatch(R"({
        "sample_rate": 44100, "block_size": 32, "duration": 0.5,
        "instances": [
          {"name": "load", "id": "T_Loader", "channels": 3,
           "dsp": {"File Name": "${patch}/in.wav", "1": true, "Load Mode": "On Trigger"}},
          {"name": "osc", "id": "T_Osc", "dsp": {"Sample Rate": "-inf", "Start": -7, "Sample": [0.5, -1]}},
          {"name": "save", "id": "T_SaverGui", "gui": {"Bit Depth": "24 Bit", "Choices": "a,b", "File Name": "${out}/s.wav"}}],
        "sets": [{"time": 0.25, "pin": "osc.dsp.Start", "value": 3}]
      })",
                                         "good.json", d, paths);
    EXPECT_EQ(p.sampleRate, 44100.0);
    EXPECT_EQ(p.blockSize, 32);
    // The duration in frames: 0.5 s at 44100 Hz is 22050.
    EXPECT_EQ(p.frames, 22050);
    ASSERT_EQ(p.instances.size(), 3u);
    // Four pins come from the description and three from "channels": 3 in the patch, which
    // replaces the description's own count of 2.
    EXPECT_EQ(p.instances[0].dspPins.size(), 4u + 3u);
    // Channel pins follow the four fixed ones, and their captions count from 1: index 6 is the
    // third channel.
    EXPECT_EQ(p.instances[0].dspPins[6].caption, "Channel 3");
    // The patch names no side for this instance, and its module describes only a GUI half, so that
    // half alone is used.
    EXPECT_TRUE(p.instances[2].gui && !p.instances[2].dsp);

    // Values keyed by the pin's text, "instance.side.index", so the checks below do not depend on
    // the order in which the reader stored them. A value that is missing shows as a mismatch,
    // because operator[] then gives empty bytes and each value expected below has at least one
    // byte.
    std::map<std::string, qvh::Bytes> byPin;
    for (const auto& v : p.initial)
        byPin[qvh::pinText(p, v.pin)] = v.value;
    EXPECT_EQ(byPin["load.dsp.0"], qvh::bytesOfText(std::string("/p/in.wav")));
    EXPECT_EQ(byPin["load.dsp.1"], qvh::bytesOfBool(true));
    // The choice is written as text and stored as its number: "On Trigger=0" gives 0. The pin's
    // default is 1, so leaving the default in place would not pass.
    EXPECT_EQ(byPin["load.dsp.2"], qvh::bytesOf(int32_t(0)));
    // JSON has no way to write an infinity as a number, so a float pin takes it as the string
    // "-inf".
    EXPECT_EQ(byPin["osc.dsp.3"], qvh::bytesOf(-INFINITY));
    EXPECT_EQ(byPin["osc.dsp.4"], qvh::bytesOf(int32_t(-7)));
    EXPECT_EQ(byPin["osc.dsp.0"], qvh::bytesOfFloats({0.5f, -1.0f}));
    // "24 Bit=1" in the choices gives 1. The pin is an int and not an enum: both types may have
    // choices.
    EXPECT_EQ(byPin["save.gui.2"], qvh::bytesOf(int32_t(1)));
    EXPECT_EQ(byPin["save.gui.3"], qvh::bytesOfText(std::string("a,b")))
        << "GUI outputs take values too";
    EXPECT_EQ(byPin["save.gui.0"], qvh::bytesOfText(std::string("/o/s.wav")));
    ASSERT_EQ(p.sets.size(), 1u);
    // A set's time becomes a frame when the patch is read: 0.25 s at 44100 Hz is frame 11025.
    EXPECT_EQ(p.sets[0].frame, 11025);
}

TEST(PatchParse, BlobValuesInHexAreTheirBytes)
{
    // Each case goes through both places where a value can stand, an instance's pins and a timed
    // set, so the two must decode hex alike.
    const qvh::Descriptions d = testDescriptions();
    const struct
    {
        // Digits in either case are taken, and blanks may stand before, between and after whole
        // bytes. A blank inside a byte is refused, which the row hex_space_inside_a_byte of the
        // bad patches covers.
        const char* hex;
        qvh::Bytes bytes;
    } cases[] = {
        {"", {}},
        {"00", {0x00}},
        {"0aFf7f80", {0x0a, 0xff, 0x7f, 0x80}},
        {"  De aD  bE eF ", {0xde, 0xad, 0xbe, 0xef}},
        {"50414853 02000000", {0x50, 0x41, 0x48, 0x53, 0x02, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hex);
        // The JSON library writes the object, so the digits are quoted properly, and the same text
        // is put into the patch twice.
        const std::string value = nlohmann::json{{"hex", c.hex}}.dump();
        const std::string text =
            R"({"instances": [{"name": "osc", "id": "T_Osc", "dsp": {"Sample": )" + value +
            R"(}}, {"name": "save", "id": "T_SaverGui", "channels": 1}],
              "sets": [{"time": 0.5, "pin": "save.gui.Channel 1", "value": )" +
            value + "}]}";
        // The folders are left empty because nothing in this text uses a substitution.
        const qvh::Patch p = qvh::parsePatch(text, "hex.json", d, {});
        // One value, although the oscillator's other inputs have defaults: the list holds what the
        // patch itself gives. The empty hex string still counts as a given value, one of no bytes.
        ASSERT_EQ(p.initial.size(), 1u);
        EXPECT_EQ(p.initial[0].value, c.bytes) << "an initial value";
        ASSERT_EQ(p.sets.size(), 1u);
        EXPECT_EQ(p.sets[0].value, c.bytes) << "a timed set";
    }
}

TEST(PatchParse, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    const qvh::Descriptions d = testDescriptions();
    // 100 levels are a little over the limit of 64. 200000 are enough to use up the stack if the
    // reader, or the clean-up of what it has built so far, took a call per level.
    for (size_t depth : {100u, 200000u})
    {
        // Opening and closing brackets match, so the text is well formed and its depth is the only
        // thing the reader can object to at this point.
        const std::string text =
            "{\"comment\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
        try
        {
            qvh::parsePatch(text, "deep.json", d, {});
            FAIL() << "accepted";
        }
        catch (const qvh::PatchError& e)
        {
            // Only the start of the entry is compared. The full path to the place has an index for
            // each level, and how many of them the message shows is left open here.
            EXPECT_NE(std::string(e.what()).find("deep.json: comment[0][0]"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("nested more than 64 levels deep"),
                      std::string::npos);
        }
    }
}

TEST(PatchParse, PatchesOfMoreThan65536PinsAreRefused)
{
    // Each loader has 4 fixed pins and 4096 channels, the most one instance may have, which makes
    // 4100. Fifteen of them give 61500 pins, and the sixteenth brings the sum to 65600, over
    // 65536. So the message must name instances[15], although the patch lists twenty.
    const qvh::Descriptions d = testDescriptions();
    std::string text = "{\"instances\": [";
    // The comma goes in front of each entry but the first, which leaves none after the last, where
    // JSON does not allow it.
    for (int i = 0; i < 20; ++i)
        text += std::string(i ? "," : "") + "{\"name\": \"l" + std::to_string(i) +
                "\", \"id\": \"T_Loader\", \"channels\": 4096}";
    text += "]}";
    try
    {
        qvh::parsePatch(text, "big.json", d, {});
        FAIL() << "accepted";
    }
    catch (const qvh::PatchError& e)
    {
        // The whole message is compared, so the index of the instance that crosses the limit is
        // checked too, not just that some limit was met.
        EXPECT_STREQ(e.what(), "big.json: instances[15]: the patch has more than 65536 pins");
    }
}

TEST(PatchParse, PinReferencesSplitAtTheFirstTwoDots)
{
    // In "x.dsp.Level 0.5 dB" the first dot ends the instance's name and the second ends the side.
    // The rest is the caption, dots included. This works only because instance names may not hold
    // a dot, which the row name_with_dot keeps to.
    qvh::Descriptions d;
    qvh::ModuleDesc m;
    std::string error;
    // Both captions contain a dot, one in the middle of a number and one between letters, so a
    // reader that split at each dot, or at the last one, would find neither pin.
    ASSERT_TRUE(
        qvh::Descriptions::parse(R"({"id": "T_Dots", "name": "n", "summary": "s", "dsp": {"pins": [
        {"direction": "out", "type": "float", "caption": "Level 0.5 dB"},
        {"direction": "in", "type": "float", "caption": "a.b"}]}})",
                                 "d.json", m, error))
        << error;
    ASSERT_TRUE(d.add(std::move(m), error));
    const qvh::Patch p = qvh::parsePatch(R"({"instances": [{"name": "x", "id": "T_Dots"}],
        "connections": [{"from": "x.dsp.Level 0.5 dB", "to": "x.dsp.a.b"}]})",
                                         "p.json", d, {});
    ASSERT_EQ(p.connections.size(), 1u);
    // The captions have been resolved to indices: the output is pin 0 and the input with the
    // dotted caption is pin 1.
    EXPECT_EQ(p.connections[0].from.pin, 0);
    EXPECT_EQ(p.connections[0].to.pin, 1);
}

TEST(PatchParse, NumberedBlobFiles)
{
    // The number is filled up to four digits and goes between the name and its extension, or at
    // the end when there is no extension. From 10000 on it simply grows wider.
    EXPECT_EQ(qvh::numberedFile("take.wav", 1), "take-0001.wav");
    EXPECT_EQ(qvh::numberedFile("sub/take.wav", 12), "sub/take-0012.wav");
    EXPECT_EQ(qvh::numberedFile("take", 10000), "take-10000");
    // The two functions have to agree: a name that numberedFile makes must be recognised by
    // isNumberedFileOf. The check for outputs that share a file depends on it, also past four
    // digits, as the row with "s/t-12345.wav" shows.
    for (int n : {1, 12, 9999, 10000, 123456})
        EXPECT_TRUE(qvh::isNumberedFileOf(qvh::numberedFile("sub/take.wav", n), "sub/take.wav"));
    // Names close to a numbered file but not one: without a number, in another folder, with only
    // three digits, with another extension, with a second number, and with a longer stem.
    for (const char* other : {"sub/take.wav", "take-0001.wav", "sub/take-001.wav",
                              "sub/take-0001.flac", "sub/take-0001-0001.wav", "sub/takes-0001.wav"})
        EXPECT_FALSE(qvh::isNumberedFileOf(other, "sub/take.wav")) << other;
}

TEST(PatchParse, ANulByteIsNamedWhereItIs)
{
    const qvh::Descriptions d = testDescriptions();
    // The zero byte is added as a character, because a C string literal would end at it. The
    // second line starts with three blanks, which puts the byte at column 4.
    const std::string text = std::string("{\"instances\": [\n   ") + '\0' + "]}";
    try
    {
        qvh::parsePatch(text, "nul.json", d, {});
        FAIL() << "accepted";
    }
    catch (const qvh::PatchError& e)
    {
        // Compared in full, since the position is the point of the message: a zero byte is
        // invisible in most editors.
        EXPECT_STREQ(e.what(),
                     "nul.json: line 2, column 4: a NUL byte, which JSON text cannot hold");
    }
}

// A number beyond a double is a problem of the text like a syntax error: named by line and
// column, in words, without the JSON library's tag.
TEST(PatchParse, ANumberBeyondADoubleIsNamedWhereItIs)
{
    const qvh::Descriptions d = testDescriptions();
    // Both signs, because the column must be that of the number's first character, which is the
    // minus sign in the second case.
    for (const char* number : {"1e400", "-1e400"})
    {
        const std::string text = std::string("{\"duration\":\n  ") + number + "}";
        try
        {
            qvh::parsePatch(text, "big.json", d, {});
            FAIL() << "accepted " << number;
        }
        catch (const qvh::PatchError& e)
        {
            // The number is repeated as it was written, with its sign. A message built from the
            // parsed value could only show an infinity.
            EXPECT_EQ(std::string(e.what()),
                      std::string("big.json: line 2, column 3: the number ") + number +
                          " is beyond the range of a double");
        }
    }
}

TEST(PatchParse, MessagesQuoteNamesAsTheBytesTheyAre)
{
    // Left the raw name, right the text a message shows. Valid UTF-8 such as the two bytes C3 A9
    // stays as it is, a control character becomes an escape, and a byte that belongs to no valid
    // sequence is written as a backslash, an x and two hex digits. Note that a hex escape in a C++
    // literal takes in every hex digit that follows it, so the character after one matters.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.wav", "\"plain.wav\""},
        {"caf\xC3\xA9\n", "\"caf\xC3\xA9\\n\""},
        {"out_\xE9.wav", "\"out_\\xE9.wav\""},
        {"\xFF\xC3", "\"\\xFF\\xC3\""},                            // a stray byte, a cut sequence
        {"\xC0\xAF\xED\xA0\x80", "\"\\xC0\\xAF\\xED\\xA0\\x80\""}, // overlong, surrogate
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(qvh::inQuotes(text), quoted);
}

// ${out} and ${patch} reach modules as wide text: a folder whose name is not UTF-8 would reach
// them as another name, so a value that needs it is refused; a patch that does not is not.
TEST(PatchParse, FolderNamesThatAreNotUtf8AreNotGivenToModules)
{
    const qvh::Descriptions d = testDescriptions();
    // E9 starts a three-byte sequence in UTF-8 and nothing follows it here, so the output folder's
    // name is not valid. The patch folder's name is plain and is used for the opposite case below.
    const qvh::PatchPaths paths{"/p", "/o/out_\xE9"};
    try
    {
        qvh::parsePatch(R"({"instances": [{"name": "a", "id": "T_Loader",
            "dsp": {"File Name": "${out}/x.wav"}}]})",
                        "p.json", d, paths);
        FAIL() << "accepted";
    }
    catch (const qvh::PatchError& e)
    {
        const std::string m = e.what();
        // The whole message is compared. It names the substitution as well as the folder, because
        // the odd byte is not in the patch: the user has to look at the folder the run was given.
        EXPECT_EQ(m, "p.json: instances[0].dsp[\"File Name\"]: ${out} stands for "
                     "\"/o/out_\\xE9\", a name that is not UTF-8 and cannot be given to a module "
                     "exactly")
            << "the name's bytes shown as they are";
    }
    // The output folder is still the odd one, but this value does not use it. The check belongs to
    // the substitution and not to the folders as such.
    EXPECT_NO_THROW(qvh::parsePatch(
        R"({"instances": [{"name": "a", "id": "T_Loader", "dsp": {"File Name": "${patch}/x.wav"}}]})",
        "p.json", d, paths));
}

// A FIFO is never opened (a read would wait for a writer forever), and a folder or a device
// is named for what it is: as the patch file and as a signal's WAV file.
// A wav signal holds the one channel it uses, and only the frames the run's blocks reach (and
// one more, so that a longer file announces its end after the run): a long file of many
// channels used for a short run costs what the run uses. The values are the reader's, bit for
// bit, at every depth; a file shorter than the run is held whole, and so is every file of a run
// that goes on (a live one).
TEST(PatchFiles, AWavSignalHoldsOnlyTheChannelAndFramesTheRunReaches)
{
    // One file of three channels is saved at several depths and read through patches of several
    // lengths. The samples the patch holds are compared with the same channel as the plain WAV
    // reader gives it.
    wavfx::TempDir dir;
    const qvh::Descriptions d = testDescriptions();
    constexpr int kFrames = 1000, kChannels = 3;
    qv::WavFile32 file;
    // Each channel is a sine of its own frequency, so holding the wrong channel, or a mix of them,
    // would fail the comparison.
    for (int c = 0; c < kChannels; ++c)
    {
        std::vector<float> v(kFrames);
        for (int i = 0; i < kFrames; ++i)
            v[static_cast<size_t>(i)] = std::sin(0.01f * float(i * (c + 1))) * 0.9f;
        file.setChannel(c, kFrames, v.data());
    }
    file.sampleRate = 8000;
    struct Case
    {
        // Bits per sample of the file, not of the samples held, which are floats at any depth.
        int bits;
        const char* duration; // at 8000 Hz in blocks of 64
        // Frames expected in memory: the run rounded up to whole blocks and one more, or the
        // length of the file when that is less.
        size_t held;
        // -1 leaves the choice to the length of the run. The largest int64 value stands for a run
        // without an end, and the file is then held whole.
        int64_t signalFrames = -1; // as readPatchFile takes it
    };
    // 0.0125 s at 8000 Hz is 100 frames, which take two blocks of 64, so 128 frames and one more
    // are held: 129. 0.01 s is 80 frames and comes to the same two blocks. 0.1 s is 800 frames, or
    // 13 blocks, 832 frames and one more. 0.5 s would need over 4000, so all 1000 frames of the
    // file are held.
    for (const Case& c : {Case{8, "0.0125", 129}, Case{16, "0.0125", 129}, Case{24, "0.01", 129},
                          Case{32, "0.1", 833}, Case{16, "0.5", kFrames},
                          Case{16, "0.0125", kFrames, std::numeric_limits<int64_t>::max()}})
    {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + c.duration + " s");
        ASSERT_TRUE(file.saveFile(dir.path("in.wav"), c.bits));
        // The reference is read back from the file instead of taken from the floats written,
        // because saving at 8, 16 or 24 bits rounds them.
        qv::WavFile32 whole;
        ASSERT_TRUE(whole.loadFile(dir.path("in.wav")));
        writeText(dir.path("p.json"),
                  std::string(R"({"sample_rate": 8000, "block_size": 64, "duration": )") +
                      c.duration + R"(, "instances": [{"name": "osc", "id": "T_Osc"}],
            "signals": [{"pin": "osc.dsp.Gate", "kind": "wav", "file": "in.wav", "channel": 2}]})");
        const qvh::Patch p =
            qvh::readPatchFile(dir.path("p.json"), d, dir.path("out"), c.signalFrames);
        const std::vector<float>& held = p.signals.at(0).signal.samples;
        // Must come before the comparison and stop the test: memcmp reads c.held floats, and a
        // shorter vector would be read past its end.
        ASSERT_EQ(held.size(), c.held);
        // Compared as bytes, so even a difference that == on floats does not see, such as the sign
        // of a zero, would count.
        EXPECT_EQ(std::memcmp(held.data(), whole.channels[2].data(), c.held * sizeof(float)), 0);
    }
}

TEST(PatchFiles, WhatIsNotARegularFileIsRefusedWithTheReason)
{
    wavfx::TempDir dir;
    // No process has this FIFO open for writing, so a plain open for reading would block here for
    // good.
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0700), 0);
    const qvh::Descriptions d = testDescriptions();
    struct Case
    {
        std::string name;
        const char* reason;
    } cases[] = {
        {dir.path("fifo"), "FIFO"}, {dir.path("folder"), "directory"}, {"/dev/null", "device"}};
    // The reason looked for is a word that belongs to the kind of file, so a general "cannot read"
    // would not be enough.
    for (const Case& c : cases)
    {
        // This patch is correct apart from the file its signal names. The path is absolute, so it
        // does not depend on the folder the patch is in.
        const std::string signal = dir.path("signal.json");
        writeText(signal, R"({"instances": [{"name": "osc", "id": "T_Osc"}],
            "signals": [{"pin": "osc.dsp.Gate", "kind": "wav", "file": ")" +
                              c.name + "\"}]}");
        // First the odd file is given as the patch itself, then the good patch that names it for a
        // signal, so both places that open a file are covered.
        for (const std::string& patch : {c.name, signal})
        {
            // Run under a limit of 30 s, so that an open which blocks becomes a failed test
            // instead of a test run that hangs. The function answers true only for a PatchError
            // with the right reason: accepting the file gives false as well.
            const bool refused =
                wavfx::finishesWithin(30,
                                      [&]
                                      {
                                          try
                                          {
                                              qvh::readPatchFile(patch, d, "out");
                                              return false;
                                          }
                                          catch (const qvh::PatchError& e)
                                          {
                                              const std::string m = e.what();
                                              return m.find(c.reason) != std::string::npos;
                                          }
                                      });
            EXPECT_TRUE(refused) << patch << " naming " << c.name;
        }
    }
}

// --- descriptions ---

struct BadDescription
{
    // Used as part of the test's name, so the same limits hold as for the names of the bad
    // patches.
    const char* name;
    // The whole text of a description, given to the parser directly and not through a file.
    const char* text;
    // Empty when the problem concerns the description as a whole, such as a missing "summary" or
    // neither side being there.
    const char* entry;
    // A part of the message. Where the mistake is a wrong word, several rows include that word, so
    // a message that did not quote it would fail.
    const char* problem;
};

// Prints a failing row by its name instead of by the bytes of its pointers.
void PrintTo(const BadDescription& c, std::ostream* os)
{
    *os << c.name;
}

// Two rows rest on rules that are easy to miss. In channel_caption_clash the count is 1, yet a
// fixed pin called "Channel 2" is refused: the count is only a default, and a patch may ask for
// more channels, which would then give two pins one caption. In caption_number a caption of digits
// is refused, because a patch names a pin by index or by caption and "12" could mean either.
const BadDescription kBadDescriptions[] = {
    {"syntax", R"({"id": "X" "name": "n"})", "", "line 1, column"},
    {"unknown_key",
     R"({"id": "X", "name": "n", "summary": "s", "version": 2, "dsp": {"pins": []}})", "version",
     "unknown key"},
    {"no_side", R"({"id": "X", "name": "n", "summary": "s"})", "", "describes neither side"},
    {"missing_summary", R"({"id": "X", "name": "n", "dsp": {"pins": []}})", "",
     "missing \"summary\""},
    {"blank_id", R"({"id": "Q X", "name": "n", "summary": "s", "dsp": {"pins": []}})", "id",
     "without blanks"},
    {"unknown_type",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "flaot", "caption": "a"}]}})",
     "dsp.pins[0].type", "unknown type \"flaot\""},
    {"direction",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "input", "type": "float", "caption": "a"}]}})",
     "dsp.pins[0].direction", "must be \"in\" or \"out\""},
    {"inout_on_dsp",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "inout", "type": "float", "caption": "a"}]}})",
     "dsp.pins[0].direction", "\"inout\" is for GUI pins only"},
    {"inout_on_dsp_channel",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [], "channel_pins": {"direction": "inout", "type": "blob", "caption": "C", "count": 1}}})",
     "dsp.channel_pins.direction", "\"inout\" is for GUI pins only"},
    {"gui_direction",
     R"({"id": "X", "name": "n", "summary": "s", "gui": {"pins": [{"direction": "both", "type": "float", "caption": "a"}]}})",
     "gui.pins[0].direction", "must be \"in\", \"out\" or \"inout\", not \"both\""},
    {"pin_key",
     R"({"id": "X", "name": "n", "summary": "s", "gui": {"pins": [{"direction": "in", "type": "float", "caption": "a", "min": 0}]}})",
     "gui.pins[0].min", "unknown key"},
    {"caption_twice",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "float", "caption": "a"},
        {"direction": "out", "type": "float", "caption": "a"}]}})",
     "dsp.pins[1].caption", "used by an earlier pin"},
    {"caption_number",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "float", "caption": "12"}]}})",
     "dsp.pins[0].caption", "must not be a number"},
    {"default_type",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "int", "caption": "a", "default": "1.5"}]}})",
     "dsp.pins[0].default", "must be a 32-bit integer"},
    {"default_not_text",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "int", "caption": "a", "default": 1}]}})",
     "dsp.pins[0].default", "must be a string"},
    {"default_bool",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "bool", "caption": "a", "default": "yes"}]}})",
     "dsp.pins[0].default", "\"true\", \"false\", \"1\" or \"0\""},
    {"default_float_range",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "float", "caption": "a", "default": "1e39"}]}})",
     "dsp.pins[0].default", "must be a finite number for a float pin, not \"1e39\""},
    {"default_blank",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "float", "caption": "a", "default": " 1"}]}})",
     "dsp.pins[0].default", "must be a finite number"},
    {"default_blob",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "blob", "caption": "a", "default": "1"}]}})",
     "dsp.pins[0].default", "blob pins have no default"},
    {"choices_on_float",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "float", "caption": "a", "choices": "x,y"}]}})",
     "dsp.pins[0].choices", "only enum and int pins have choices"},
    {"choice_value",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "enum", "caption": "a", "choices": "x=1,y=two"}]}})",
     "dsp.pins[0].choices", "choice \"y=two\": the value after \"=\" must be an integer"},
    {"choice_twice",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "enum", "caption": "a", "choices": "x,y,x"}]}})",
     "dsp.pins[0].choices", "choice \"x\" appears twice"},
    {"choice_empty",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "enum", "caption": "a", "choices": "x,,y"}]}})",
     "dsp.pins[0].choices", "choice 2 has no text"},
    {"channel_count",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [], "channel_pins": {"direction": "in", "type": "blob", "caption": "C"}}})",
     "dsp.channel_pins", "missing \"count\""},
    {"channel_caption_clash",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "type": "float", "caption": "Channel 2"}],
        "channel_pins": {"direction": "in", "type": "blob", "caption": "Channel", "count": 1}}})",
     "dsp.channel_pins.caption", "would repeat the caption \"Channel 2\" of pin 0"},
    {"duplicate_key",
     R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [{"direction": "in", "direction": "out"}]}})",
     "dsp.pins[0]", "duplicate key \"direction\""},
};

// Like BadPatchTest, only a name for the suite with the type of its rows.
class BadDescriptionTest : public ::testing::TestWithParam<BadDescription>
{
};

// Unlike the patch reader, this parser does not throw: it returns false and leaves the message in
// a string. The checks are the same three, file first, then the entry, then the problem.
TEST_P(BadDescriptionTest, NamesFileEntryAndProblem)
{
    const BadDescription& c = GetParam();
    qvh::ModuleDesc m;
    std::string error;
    // The file name serves the message only, since the text is passed in and no such file is on
    // disk. It has to stop the test when it fails, as there would be no message to examine.
    ASSERT_FALSE(qvh::Descriptions::parse(c.text, "descriptions/X.json", m, error));
    EXPECT_EQ(error.rfind("descriptions/X.json: ", 0), 0u) << error;
    EXPECT_NE(error.find(std::string(": ") + c.entry + (*c.entry ? ": " : "")), std::string::npos)
        << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
}

// One test for each row, named after it, as for the bad patches.
INSTANTIATE_TEST_SUITE_P(Descriptions, BadDescriptionTest, ::testing::ValuesIn(kBadDescriptions),
                         [](const ::testing::TestParamInfo<BadDescription>& i)
                         { return std::string(i.param.name); });

TEST(Descriptions, ChannelPinsExpandAfterTheFixedPins)
{
    qvh::ModuleDesc m;
    std::string error;
    // The first entry of the catalogue, the loader: four fixed pins and a channel pin with a count
    // of 2.
    ASSERT_TRUE(qvh::Descriptions::parse(kDescriptions[0], "T_Loader.json", m, error)) << error;
    // Both are tested before they are used, since a side or a channel pin that is not described
    // would be empty here.
    ASSERT_TRUE(m.dsp && m.dsp->channelPin);
    EXPECT_EQ(m.dsp->defaultChannels, 2);
    // The caller gives the number of channels and the described default is not used: 4 fixed pins
    // and 3 channels make 7.
    const auto pins = m.dsp->expand(3);
    ASSERT_EQ(pins.size(), 7u);
    // Indices go on from the fixed pins, starting at 4, while the numbers in the captions start at
    // 1. So the pin with index 5 is "Channel 2". Type and direction are those of the channel pin's
    // description.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(pins[4 + i].index, 4 + i);
        EXPECT_EQ(pins[4 + i].caption, "Channel " + std::to_string(i + 1));
        EXPECT_EQ(pins[4 + i].datatype, gmpi::MP_BLOB);
        EXPECT_EQ(pins[4 + i].direction, gmpi::MP_OUT);
    }
    // No channels is a valid request and leaves the fixed pins alone.
    EXPECT_EQ(m.dsp->expand(0).size(), 4u);
}

// A default is read once, with the description, into the bytes its pin receives; an absent one
// is the type's zero.
TEST(Descriptions, InoutGuiPinsTakeValuesAndAreListedAsInout)
{
    qvh::ModuleDesc m;
    std::string error;
    ASSERT_TRUE(qvh::Descriptions::parse(
        R"({"id": "X", "name": "n", "summary": "s", "gui": {"pins": [
              {"direction": "inout", "type": "int", "caption": "a", "default": "7"},
              {"direction": "in", "type": "int", "caption": "b"},
              {"direction": "out", "type": "int", "caption": "c"}],
            "channel_pins": {"direction": "inout", "type": "blob", "caption": "C", "count": 1}}})",
        "X.json", m, error))
        << error;
    // Three fixed pins and two channels, though the description's count is 1. The channels must
    // keep the inout property of their pattern.
    const auto pins = m.gui->expand(2);
    ASSERT_EQ(pins.size(), 5u);
    // The module receives an inout pin: the host gives it values as it does an input.
    EXPECT_EQ(pins[0].direction, gmpi::MP_IN);
    // The direction alone no longer tells this pin from a plain input, so the flag keeps the
    // difference. Names shown to the user and the rule for connections need it.
    EXPECT_TRUE(pins[0].inout);
    EXPECT_EQ(qvtest::valueOf<int32_t>(pins[0].defaultValue), 7);
    // The last two are the channel pins. A plain input must still be listed as "in", though it has
    // the same direction value as an inout pin.
    const char* names[] = {"inout", "in", "out", "inout", "inout"};
    for (size_t i = 0; i < pins.size(); ++i)
        EXPECT_STREQ(qvh::directionName(pins[i]), names[i]) << i;
}

TEST(Descriptions, DefaultsAreDecodedOnceIntoThePinsValue)
{
    struct Case
    {
        const char* type;
        // Written as a piece of JSON with its leading comma, so an empty string leaves the member
        // out altogether instead of giving an empty default.
        const char* defaultJson; // the "default" member, or empty for none
        qvh::Bytes value;
    };
    // The expected bytes differ in size with the type: "0.1" is four bytes for a float pin and
    // eight for a double pin, and each is rounded to its own type. The integer rows sit at the
    // ends of their ranges, -2147483648 and 9223372036854775807, where a detour through a narrower
    // type or a double would go wrong. A text default is stored as wide characters.
    const Case cases[] = {
        {"float", R"(, "default": "0.1")", qvh::bytesOf(0.1f)},
        {"audio", R"(, "default": "-1e-3")", qvh::bytesOf(-1e-3f)},
        {"float", "", qvh::bytesOf(0.0f)},
        {"double", R"(, "default": "0.1")", qvh::bytesOf(0.1)},
        {"int", R"(, "default": "-2147483648")", qvh::bytesOf(int32_t(INT32_MIN))},
        {"enum", "", qvh::bytesOf(int32_t(0))},
        {"int64", R"(, "default": "9223372036854775807")", qvh::bytesOf(int64_t(INT64_MAX))},
        {"bool", R"(, "default": "1")", qvh::bytesOfBool(true)},
        {"bool", "", qvh::bytesOfBool(false)},
        {"text", R"(, "default": "a b")", qvh::bytesOfText(std::wstring(L"a b"))},
        {"blob", "", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + c.defaultJson);
        // Puts together a description with a single input of the case's type.
        const std::string text =
            std::string(R"({"id": "X", "name": "n", "summary": "s", "dsp": {"pins": [)") +
            R"({"direction": "in", "type": ")" + c.type + R"(", "caption": "a")" + c.defaultJson +
            "}]}}";
        qvh::ModuleDesc m;
        std::string error;
        ASSERT_TRUE(qvh::Descriptions::parse(text, "X.json", m, error)) << error;
        // The value is already decoded here, right after parsing. Nothing has been expanded or run
        // yet.
        EXPECT_EQ(m.dsp->fixedPins[0].defaultValue, c.value);
    }
}

TEST(Descriptions, ChoicesFollowTheEnumListRule)
{
    std::vector<qvh::Choice> c;
    std::string error;
    // Blanks around a choice are dropped, and choices without numbers count up from 0, so "32"
    // gets 2.
    ASSERT_TRUE(qvh::parseChoices(" 16 , 24,32 ", c, error)) << error;
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].text, "16");
    EXPECT_EQ(c[2].value, 2);
    // The same vector is passed a second time and must be replaced, not added to. A number given
    // after "=" restarts the count: "8 Bit=-1" makes "16 Bit" 0, and "24 Bit=5" makes "32" 6.
    ASSERT_TRUE(qvh::parseChoices("8 Bit=-1,16 Bit,24 Bit=5,32", c, error)) << error;
    EXPECT_EQ(c[1].value, 0);
    EXPECT_EQ(c[3].value, 6);
}

TEST(Descriptions, DirectoryFilesAreNamedAfterTheirIdentifier)
{
    wavfx::TempDir dir;
    // The file is called after the "id" inside it, which is what the loader asks for.
    writeText(dir.path("T_Osc.json"), kDescriptions[1]);
    qvh::Descriptions d;
    std::string error;
    ASSERT_TRUE(d.loadDirectory(dir.path(""), error)) << error;
    ASSERT_NE(d.find("T_Osc"), nullptr);

    // The text of T_Loader under the name T_Other.json. The first file is still there and still
    // correct, so the message has to pick out the one that is wrong.
    writeText(dir.path("T_Other.json"), kDescriptions[0]);
    // A second, empty catalogue, so that nothing loaded before can be the cause of the refusal.
    qvh::Descriptions d2;
    EXPECT_FALSE(d2.loadDirectory(dir.path(""), error));
    EXPECT_NE(error.find("T_Other.json: id: \"T_Loader\" differs from the file name"),
              std::string::npos)
        << error;
}

TEST(Descriptions, AFifoInTheFolderIsRefusedWithoutOpeningIt)
{
    wavfx::TempDir dir;
    writeText(dir.path("T_Osc.json"), kDescriptions[1]);
    // The name ends in .json like a real description, so the loader cannot simply pass it over as
    // some other file.
    ASSERT_EQ(mkfifo(dir.path("T_Pipe.json").c_str(), 0600), 0);
    // The time limit turns an open that waits for a writer into a failure. The error must match
    // word for word and begin with the full path, and the correct file beside the FIFO must not
    // save the call.
    EXPECT_TRUE(wavfx::finishesWithin(30,
                                      [&]
                                      {
                                          qvh::Descriptions d;
                                          std::string error;
                                          return !d.loadDirectory(dir.path(""), error) &&
                                                 error == dir.path("T_Pipe.json") +
                                                              ": cannot read: is a FIFO (named "
                                                              "pipe), not a regular file";
                                      }));
}

// --- running, on the probe bundle ---

class PatchRun : public qvtest::ProbeTest<>
{
protected:
    // Runs a patch as qvhost run does, without faults, and reads its log output "pins.jsonl".
    std::vector<nlohmann::json> runForLog(const std::string& text);
    // googletest makes a new fixture object for every test, so each gets its own empty folder for
    // its patch, inputs and outputs, and no test finds the files of another.
    wavfx::TempDir dir;
};

// --- connections of inout GUI pins ---

// A GUI half whose pins the module both receives and sends on ("inout"), beside the test
// catalogue's plain inputs and outputs.
const char* const kInoutDescription =
    R"({"id": "T_Editor", "name": "Editor", "summary": "edits",
        "dsp": {"pins": [{"direction": "in", "type": "blob", "caption": "Sample"},
                         {"direction": "out", "type": "blob", "caption": "Result"}]},
        "gui": {"pins": [
          {"direction": "inout", "type": "blob", "caption": "Sample"},
          {"direction": "in", "type": "blob", "caption": "Source"},
          {"direction": "out", "type": "blob", "caption": "Result"},
          {"direction": "inout", "type": "int", "caption": "Offset", "default": "0"}]}})";

// One connection, checked in two ways: as the bare rule on two pins, and as a patch that contains
// it.
struct ConnectionCase
{
    const char* name;
    // References as a patch writes them, by caption. "a" and "b" are both editors, and "save" is
    // the saver with one channel.
    const char* from;
    const char* to;
    // The answer expected from the rule. None also means that the patch must be accepted.
    qvh::ConnectionProblem problem;
    const char* entry;   // what the patch reader's message names ("" when accepted)
    const char* message; // and its words
};

// Lets googletest print a failing row by its name.
void PrintTo(const ConnectionCase& c, std::ostream* os)
{
    *os << c.name;
}

using CP = qvh::ConnectionProblem;
// Where a connection is wrong in more than one way, the row fixes which problem is reported.
// "in_to_out" has both ends the wrong way round, and the source is named first. "inout_to_dsp"
// joins two blob pins, so only the sides are at fault, and "inout_types" joins two GUI pins, so
// only the types are.
const ConnectionCase kConnectionCases[] = {
    {"out_to_in", "a.gui.Result", "b.gui.Source", CP::None, "", ""},
    {"inout_to_in", "a.gui.Sample", "b.gui.Source", CP::None, "", ""},
    {"out_to_inout", "a.gui.Result", "b.gui.Sample", CP::None, "", ""},
    {"inout_to_inout", "a.gui.Sample", "b.gui.Sample", CP::None, "", ""},
    {"inout_to_inout_back", "b.gui.Sample", "a.gui.Sample", CP::None, "", ""},
    {"inout_to_plain_saver_channel", "a.gui.Sample", "save.gui.Channel 1", CP::None, "", ""},
    {"in_to_in", "a.gui.Source", "b.gui.Source", CP::FromIsInput, "connections[0].from",
     "\"a.gui.1\" (\"Source\", in blob) is an input: \"from\" must be an output (or an "
     "inout GUI pin)"},
    {"in_to_inout", "a.gui.Source", "b.gui.Sample", CP::FromIsInput, "connections[0].from",
     "is an input"},
    {"in_to_out", "a.gui.Source", "b.gui.Result", CP::FromIsInput, "connections[0].from",
     "is an input"},
    {"inout_to_out", "a.gui.Sample", "b.gui.Result", CP::ToIsOutput, "connections[0].to",
     "\"b.gui.2\" (\"Result\", out blob) is an output: \"to\" must be an input (or an "
     "inout GUI pin)"},
    {"out_to_out", "a.gui.Result", "b.gui.Result", CP::ToIsOutput, "connections[0].to",
     "is an output"},
    {"inout_types", "a.gui.Offset", "b.gui.Sample", CP::DifferentTypes, "connections[0]",
     "\"a.gui.3\" (\"Offset\", inout int) to \"b.gui.0\" (\"Sample\", inout blob): "
     "different types"},
    {"inout_to_dsp", "a.gui.Sample", "b.dsp.Sample", CP::DifferentSides, "connections[0]",
     "DSP pins connect to DSP pins and GUI pins to GUI pins"},
    // The DSP side is as it was: outputs to inputs only.
    {"dsp_out_to_in", "a.dsp.Result", "b.dsp.Sample", CP::None, "", ""},
    {"dsp_in_to_in", "a.dsp.Sample", "b.dsp.Sample", CP::FromIsInput, "connections[0].from",
     "\"a.dsp.0\" (\"Sample\", in blob) is an input: \"from\" must be an output"},
    {"dsp_out_to_out", "a.dsp.Result", "b.dsp.Result", CP::ToIsOutput, "connections[0].to",
     "is an output"},
};

// Binds the suite to its rows and has no state of its own.
class ConnectionTest : public ::testing::TestWithParam<ConnectionCase>
{
};

// Takes each row through the rule itself and then through the patch reader, so the two cannot
// drift apart: a connection the rule allows must be read, and one it forbids must be refused with
// the entry that is at fault.
TEST_P(ConnectionTest, InoutGuiPinsAreSourcesAndTargets)
{
    const ConnectionCase& c = GetParam();
    // Not const, because the editor module is added to this test's own copy of the catalogue.
    qvh::Descriptions d = testDescriptions();
    qvh::ModuleDesc m;
    std::string error;
    ASSERT_TRUE(qvh::Descriptions::parse(kInoutDescription, "T_Editor.json", m, error)) << error;
    ASSERT_TRUE(d.add(std::move(m), error)) << error;

    // The rule itself, on the pins as described.
    const auto pinOf = [&](const std::string& ref, qvh::Side& side) -> qvh::PinDesc
    {
        // Takes the reference apart at its first two dots: "save.gui.Channel 1" becomes "save",
        // "gui" and "Channel 1". It is done by hand here so that the check of the rule does not go
        // through the patch reader.
        const std::string inst = ref.substr(0, ref.find('.'));
        const std::string rest = ref.substr(inst.size() + 1);
        const std::string sideName = rest.substr(0, rest.find('.'));
        const std::string caption = rest.substr(sideName.size() + 1);
        // Mirrors the instances in the patch below: "save" is the saver, and both other names are
        // editors.
        const qvh::ModuleDesc* md = d.find(inst == "save" ? "T_SaverGui" : "T_Editor");
        // The side goes back to the caller through the reference parameter, as the rule needs it
        // beside the pin.
        side = sideName == "dsp" ? qvh::Side::Dsp : qvh::Side::Gui;
        // One channel, the same number that the patch below gives the saver, so "Channel 1" exists
        // in both.
        const auto pins = (side == qvh::Side::Dsp ? md->dsp : md->gui)->expand(1);
        int index = -1;
        EXPECT_EQ(qvh::findPin(pins, caption, index), qvh::PinLookup::Found) << ref;
        // If the caption was not found the index may still be -1, which turns into a huge number.
        // The checked access then throws, where [] would read outside the vector.
        return pins.at(static_cast<size_t>(index));
    };
    qvh::Side fromSide, toSide;
    // These calls also fill in the two sides, so they have to come before the rule is asked.
    const qvh::PinDesc from = pinOf(c.from, fromSide), to = pinOf(c.to, toSide);
    EXPECT_EQ(qvh::connectionProblem(fromSide, from, toSide, to), c.problem);

    // The patch reader: accepted, or one message naming the entry and the problem.
    wavfx::TempDir dir;
    const std::string path = dir.path("c.json");
    writeText(path, std::string(R"({"instances": [{"name": "a", "id": "T_Editor"},)") +
                        R"( {"name": "b", "id": "T_Editor"},)" +
                        R"( {"name": "save", "id": "T_SaverGui", "channels": 1}],)" +
                        R"( "connections": [{"from": ")" + c.from + R"(", "to": ")" + c.to +
                        R"("}]})");
    try
    {
        const qvh::Patch p = qvh::readPatchFile(path, d, dir.path("out"));
        // Being read without an exception is right only for the rows that expect no problem. The
        // handler makes the opposite check.
        EXPECT_EQ(c.problem, CP::None) << "accepted";
        ASSERT_EQ(p.connections.size(), 1u);
    }
    catch (const qvh::PatchError& e)
    {
        const std::string msg = e.what();
        EXPECT_NE(c.problem, CP::None) << msg;
        // The file, the entry and their separators are looked for as one piece, so an entry such
        // as "connections[0]" does not match a message about "connections[0].from".
        EXPECT_NE(msg.find(path + ": " + c.entry + ": "), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        // The hint "(or an inout GUI pin)" helps only where such a pin is possible. Between two
        // DSP pins it would suggest something the descriptions do not allow.
        if (fromSide == qvh::Side::Dsp && toSide == qvh::Side::Dsp)
        {
            EXPECT_EQ(msg.find("inout"), std::string::npos) << "DSP pins have no inout: " << msg;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Patch, ConnectionTest, ::testing::ValuesIn(kConnectionCases),
                         [](const ::testing::TestParamInfo<ConnectionCase>& i)
                         { return std::string(i.param.name); });

// What a module sends on an inout pin reaches every pin connected from it, as from an output;
// the module still takes timed sets and its initial value there; and a ring of two inout pins
// that always answer is cut at the host's transmit depth.
class InoutDelivery : public qvtest::ProbeTest<>
{
};

TEST_F(InoutDelivery, ATransmitReachesEveryConnectedPinAndARingIsCut)
{
    using qvh::PinRef;
    using qvh::Side;
    // The probes answer a value with the next one up to 1000, so the first value decides how long
    // the ring goes on: from 995 it ends after five answers, from 1 it would need 999.
    struct Case
    {
        const char* name;
        int initialA; // A's first value (0: answered by nothing)
        int setA;     // set on A at frame 64 (0: none)
        bool cut;     // the ring runs deeper than the host allows
    };
    for (const Case& c : {Case{"a set answered up to 1000", 0, 995, false},
                          Case{"an initial value answered up to 1000", 995, 0, false},
                          Case{"an endless ring", 0, 1, true}})
    {
        SCOPED_TRACE(c.name);
        auto e = qvtest::makeEngine(qvtest::probes());
        const int a = e->addInstance("a", "QV_ProbeInout", false, true);
        const int b = e->addInstance("b", "QV_ProbeInout", false, true);
        const int watch = e->addInstance("watch", "QV_ProbeRelay", false, true);
        // Pin 0 carries the probe's value both ways, and pin 1, observed below, reports what the
        // probe has taken in.
        const PinRef aValue{a, Side::Gui, 0}, bValue{b, Side::Gui, 0};
        // inout to inout both ways, and inout to a plain input.
        e->connect(aValue, bValue);
        e->connect(bValue, aValue);
        // Connected after A's link to B, and the order matters: B and the whole chain it sets off
        // are served before the watcher. The expected lists below depend on it.
        e->connect(aValue, PinRef{watch, Side::Gui, 2});
        qvtest::PinLog intoB, intoWatch, seenA;
        intoB.attach(*e, bValue);
        intoWatch.attach(*e, PinRef{watch, Side::Gui, 2});
        seenA.attach(*e, PinRef{a, Side::Gui, 1});
        // Zero means that this case does not use the call. Either way the value is in place before
        // the run begins.
        if (c.initialA)
            e->setInitial(aValue, qvh::bytesOf(int32_t(c.initialA)));
        if (c.setA)
            e->scheduleSet(aValue, 64, qvh::bytesOf(int32_t(c.setA)));
        e->run(128);
        bool cut = false;
        // The fault is found by a part of its text, and the first check below works in both
        // directions: a ring that ends by itself must not be reported as cut.
        for (const auto& f : e->faults())
            cut = cut || f.find("deeper than 64") != std::string::npos;
        EXPECT_EQ(cut, c.cut);
        // How far a cut ring gets depends on the host's limit, so its values are not compared.
        if (c.cut)
            continue;
        // The text after << is evaluated only when the check has failed, so front() is not called
        // on an empty list.
        EXPECT_TRUE(e->faults().empty()) << e->faults().front();
        const auto values = [](const qvtest::PinLog& log, bool afterStart)
        {
            // Entries of frame 0 can be left out, because they include values that arrive as the
            // graph starts and not from the timed set.
            std::vector<int32_t> v;
            for (const auto& entry : log.entries)
                if (!afterStart || entry.frame > 0)
                    v.push_back(qvtest::valueOf<int32_t>(entry.data));
            return v;
        };
        // A takes 995, sends 996 to B, which answers 997 into A, and so on up to 1000; each of
        // A's transmits reaches B, then the watcher, depth first. B's pin carries both ways.
        const bool late = c.setA != 0;
        const std::vector<int32_t> seen = values(seenA, late), into = values(intoB, late),
                                   watched = values(intoWatch, late);
        // Both cases must deliver these values. Only their presence is asked for, as the case with
        // an initial value also sees others at frame 0.
        for (int32_t v : {995, 997, 999})
            EXPECT_NE(std::find(seen.begin(), seen.end(), v), seen.end()) << "A took " << v;
        for (int32_t v : {996, 998, 1000})
        {
            EXPECT_NE(std::find(into.begin(), into.end(), v), into.end()) << "B took " << v;
            EXPECT_NE(std::find(watched.begin(), watched.end(), v), watched.end())
                << "the watcher took " << v;
        }
        // With the start left out, the lists can be compared exactly. The log of B's pin holds
        // what it receives and what it sends, hence 996 to 1000 without a gap. The watcher's list
        // runs backwards: A's send of 1000 happens inside the handling of 998, which happens
        // inside that of 996, so the innermost one is delivered to it first.
        if (late)
        {
            EXPECT_EQ(seen, (std::vector<int32_t>{995, 997, 999}));
            EXPECT_EQ(into, (std::vector<int32_t>{996, 997, 998, 999, 1000}));
            EXPECT_EQ(watched, (std::vector<int32_t>{1000, 998, 996}));
        }
    }
}

// Rings that fan out: one transmit reaches two pins that both answer back, so each step of the
// ring doubles the deliveries. An endless one is cut at the depth; one that would end only after
// 2^40 deliveries is cut by the length of the chain. Either way the run ends at once, with one
// fault, and the rest of the chain is dropped.
TEST_F(InoutDelivery, RingsThatFanOutEndPromptlyWithOneFault)
{
    using qvh::PinRef;
    using qvh::Side;
    struct Case
    {
        const char* name;
        // From 960 the answers reach 1000 after 40 steps, which is below the depth limit of 64. So
        // the depth cannot stop that ring, and the fault must come from the count of deliveries.
        int setA;          // set on A at frame 64; the probes answer v + 1 up to 1000
        const char* fault; // the words of the one fault
    };
    for (const Case& c : {Case{"endless", 1, "deeper than 64"},
                          Case{"ending after 2^40 deliveries", 960, "deliveries"}})
    {
        SCOPED_TRACE(c.name);
        auto e = qvtest::makeEngine(qvtest::probes());
        const int a = e->addInstance("a", "QV_ProbeInout", false, true);
        const int b = e->addInstance("b", "QV_ProbeInout", false, true);
        // Called cc because c is already the current case.
        const int cc = e->addInstance("c", "QV_ProbeInout", false, true);
        const PinRef aValue{a, Side::Gui, 0}, bValue{b, Side::Gui, 0}, cValue{cc, Side::Gui, 0};
        // A feeds B and C, and both feed A again, so each value A takes comes back to it twice.
        e->connect(aValue, bValue);
        e->connect(aValue, cValue);
        e->connect(bValue, aValue);
        e->connect(cValue, aValue);
        qvtest::PinLog intoB;
        intoB.attach(*e, bValue);
        e->scheduleSet(aValue, 64, qvh::bytesOf(int32_t(c.setA)));
        e->run(128);
        // Exactly one fault: after the chain is cut, the many branches still waiting must not each
        // report it again. The test stops here otherwise, since the next line reads the first
        // fault.
        ASSERT_EQ(e->faults().size(), 1u);
        EXPECT_NE(e->faults()[0].find(c.fault), std::string::npos) << e->faults()[0];
        // A loose upper bound. It does not fix the host's limit, only that the rest of the chain
        // was dropped and not carried on after the fault.
        EXPECT_LT(intoB.size(), 10000u);
    }
}

// The same through a patch of the pack's modules: three resamplers at equal rates, the first
// feeding the other two, both feeding it back. The run ends with the fault that makes qvhost
// exit 1.
TEST(PackPatch, ARingOfResamplersThatFansOutEndsAsAFault)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    const auto& b = qvtest::pack();
    wavfx::TempDir dir;
    // Only "a" is given a sample, so the chain starts there. Its output goes to the other two, and
    // both of them send theirs back to its input.
    writeText(dir.path("ring.json"), R"({"duration": 0.01,
      "instances": [
        {"name": "a", "id": "QV_ResampleGUI",
         "gui": {"Source Rate": 48000, "Destination Rate": 48000, "Left Sample": [0, 0.5, 1, 0.5]}},
        {"name": "b", "id": "QV_ResampleGUI", "gui": {"Source Rate": 48000, "Destination Rate": 48000}},
        {"name": "c", "id": "QV_ResampleGUI", "gui": {"Source Rate": 48000, "Destination Rate": 48000}}],
      "connections": [
        {"from": "a.gui.Right Sample", "to": "b.gui.Left Sample"},
        {"from": "a.gui.Right Sample", "to": "c.gui.Left Sample"},
        {"from": "b.gui.Right Sample", "to": "a.gui.Left Sample"},
        {"from": "c.gui.Right Sample", "to": "a.gui.Left Sample"}]})");
    // The patch, the engine and the bundle have to share one set of descriptions, because the
    // patch holds pins as indices into them. The steps also have a fixed order: the engine takes
    // its configuration from the patch, is then filled from it, and runs last.
    const qvh::Patch p = qvh::readPatchFile(dir.path("ring.json"), b.descriptions, dir.path("out"));
    qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    qvh::runPatch(p, e);
    // A fault is a record in the engine and not an exception, so the run returns normally and the
    // list is looked at afterwards.
    ASSERT_EQ(e.faults().size(), 1u);
    EXPECT_NE(e.faults()[0].find("transmit chain"), std::string::npos) << e.faults()[0];
}

// Declared ahead of its definition because the tests of the pack come before it in this file.
std::vector<nlohmann::json> readLog(const std::string& path);

// A saver given the name of a folder or a FIFO writes nothing (its file would replace them);
// the name is there after the run, but not as a file, which is worth a note as a missing one is.
TEST(PackPatch, ASaveTargetThatIsNoFileIsNoted)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    const auto& b = qvtest::pack();
    const struct
    {
        const char* name;
        // A plain function pointer is enough, since neither lambda captures anything. The ASSERT
        // inside returns from the lambda only, not from the test.
        void (*make)(const std::string& path);
        const char* what;
    } cases[] = {
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         "is a directory, not a file"},
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is a FIFO (named pipe), not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        wavfx::TempDir dir;
        const std::string target = dir.path("take.wav");
        // The folder or FIFO must be in place before the run, since the saver looks at its target
        // when it saves.
        c.make(target);
        // The formula module makes a sample of 100 values, and the saver, set to save on each new
        // sample, tries to write it as soon as it arrives. ${patch} is the temporary folder, so
        // the name given to the saver is the target made above.
        writeText(dir.path("p.json"), R"({"duration": 0.01, "instances": [
            {"name": "f", "id": "QV_Formula2SplDSP", "dsp": {"Formula": "x", "Length": 100}},
            {"name": "s", "id": "QV_WavSaverDSP2", "channels": 1,
             "dsp": {"File Name": "${patch}/take.wav", "Save Mode": "On New Sample"}}],
          "connections": [{"from": "f.dsp.Sample", "to": "s.dsp.Channel 1"}]})");
        const qvh::Patch p =
            qvh::readPatchFile(dir.path("p.json"), b.descriptions, dir.path("out"));
        qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
        qvh::loadPatch(p, e);
        const qvh::RunResult r = qvh::runPatch(p, e);
        // The whole list is compared, so there must be one note and no second one. It gives the
        // instance, its module and side, and the full path.
        EXPECT_EQ(r.notes, (std::vector<std::string>{"instance \"s\" (QV_WavSaverDSP2, dsp) named "
                                                     "the file \"" +
                                                     target + "\": after the run it " + c.what}));
    }
}

// A set of several DSP pins reaches the module as events of one frame in the order of the pins'
// indices, as the GUI side notifies them, whatever the keys are called (by caption, "End" would
// sort before "Start"; by index, "10" before "4").
TEST(PackPatch, ASetOfSeveralDspPinsArrivesInIndexOrder)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    const auto& b = qvtest::pack();
    // The JSON library keeps the keys of an object sorted as text, which puts "End" before "Start"
    // and "10" before "4". In both rows a set that followed the keys would therefore arrive in the
    // wrong order.
    for (const char* pins : {R"("End": 2, "Start": 3)", R"("10": true, "4": 3, "End": 2)"})
    {
        SCOPED_TRACE(pins);
        wavfx::TempDir dir;
        writeText(
            dir.path("p.json"),
            std::string(R"({"duration": 0.01, "instances": [{"name": "osc", "id": "QV_SampleOsc2"}],
          "sets": [{"time": 0.005, "instance": "osc", "dsp": {)") +
                pins + R"(}}],
          "outputs": [{"kind": "log", "file": "pins.jsonl",
                       "pins": ["osc.dsp.Start", "osc.dsp.End", "osc.dsp.Ping-Pong"]}]})");
        const qvh::Patch p =
            qvh::readPatchFile(dir.path("p.json"), b.descriptions, dir.path("out"));
        qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
        qvh::loadPatch(p, e);
        qvh::runPatch(p, e);
        std::vector<int> order;
        // Lines of frame 0 come from the start of the graph. The set is due at 0.005 s, so its
        // lines have a later frame.
        for (const auto& l : readLog(dir.path("out/pins.jsonl")))
            if (l["frame"].get<int64_t>() > 0)
                order.push_back(l["pin"].get<int>());
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
        // An empty list, or one of a single line, counts as sorted, so the check above would pass
        // without having seen the set.
        EXPECT_GE(order.size(), 2u);
    }
}

// Reads a log with one JSON object on each line. A file that cannot be opened gives an empty list,
// and a line that is not JSON makes parse throw, which fails the test.
std::vector<nlohmann::json> readLog(const std::string& path)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Takes a patch through all its steps: writing, reading, loading and running. The patch must have
// a log output called "pins.jsonl", as that is the file read at the end, after the run has written
// it. A fault counts as a failure here, so the helper is not for tests that expect one.
std::vector<nlohmann::json> PatchRun::runForLog(const std::string& text)
{
    writeText(dir.path("p.json"), text);
    const qvh::Patch p = qvh::readPatchFile(dir.path("p.json"), b().descriptions, dir.path("out"));
    qvh::Engine e(*b().bundle, b().descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    qvh::runPatch(p, e);
    EXPECT_TRUE(e.faults().empty()) << e.faults().front();
    return readLog(dir.path("out/pins.jsonl"));
}

TEST_F(PatchRun, WritesAudioBlobsAndLog)
{
    // Known audio in a WAV file, through the streaming probe, out to a 32-bit file.
    std::vector<float> input(1000);
    // The square in the phase makes the pitch rise all the time, so the signal has no period. A
    // block that is lost, repeated or moved would therefore not match by chance.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(std::sin(0.001 * double(i * i))) * 0.9f;
    qv::WavFile32 in;
    in.setChannel(0, static_cast<int>(input.size()), input.data());
    in.sampleRate = 8000;
    ASSERT_TRUE(in._saveWav(dir.wpath("in.wav"), 32));
    // The block size of 7 divides neither the 1000 frames of the input nor the 1600 of the run, so
    // the signal's end and the run's end both fall inside a block. At 8000 Hz the sender's sizes
    // are set at frames 80, 400 and 800.
    writeText(dir.path("patch.json"), R"({
      "sample_rate": 8000, "block_size": 7, "duration": 0.2,
      "instances": [
        {"name": "thru", "id": "QV_ProbeStream", "dsp": {"Stream": true, "Allow Sleep": false}},
        {"name": "send", "id": "QV_ProbeSender"},
        {"name": "r1", "id": "QV_ProbeRelay"},
        {"name": "r2", "id": "QV_ProbeRelay"}],
      "connections": [{"from": "r1.gui.Out", "to": "r2.gui.In"}],
      "signals": [{"pin": "thru.dsp.In", "kind": "wav", "file": "in.wav"}],
      "sets": [
        {"time": 0.01, "pin": "send.dsp.Size", "value": 12},
        {"time": 0.05, "pin": "send.dsp.Size", "value": 3},
        {"time": 0.1, "pin": "send.dsp.Size", "value": 8},
        {"time": 0.02, "pin": "r1.gui.In", "value": 5}],
      "outputs": [
        {"kind": "audio", "pin": "thru.dsp.Out", "file": "thru.wav"},
        {"kind": "audio", "pins": ["thru.dsp.In", "thru.dsp.Out"], "file": "both.wav", "bits": 16},
        {"kind": "blob", "pin": "send.dsp.Sample", "file": "blobs/s.wav"},
        {"kind": "blob", "pin": "send.dsp.Sample", "file": "last.wav", "blobs": "last", "sample_rate": 44100},
        {"kind": "log", "pins": ["send.dsp.Raw", "send.dsp.Size", "r2.gui.Out", "thru.dsp.Out"], "file": "log/pins.jsonl"}]
    })");
    const qvh::Patch p =
        qvh::readPatchFile(dir.path("patch.json"), b().descriptions, dir.path("out"));
    qvh::Engine e(*b().bundle, b().descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    std::vector<double> progress;
    // The callback receives the fraction done, which must never go back and must finish at exactly
    // 1.
    const qvh::RunResult r = qvh::runPatch(p, e, [&](double f) { progress.push_back(f); });
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_TRUE(e.faults().empty()) << e.faults()[0];
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Files are listed in the order of the patch's outputs, with the numbered samples in the place
    // of their output. The 3-byte blob takes no number, so the 8-byte one is s-0002.
    const std::vector<std::string> expected = {
        dir.path("out/thru.wav"),         dir.path("out/both.wav"),
        dir.path("out/blobs/s-0001.wav"), dir.path("out/blobs/s-0002.wav"),
        dir.path("out/last.wav"),         dir.path("out/log/pins.jsonl")};
    EXPECT_EQ(r.written, expected);

    // Audio: exactly duration x rate frames, the input bit for bit, then silence.
    qv::WavFile32 out;
    ASSERT_TRUE(out._loadWav(dir.wpath("out/thru.wav")));
    EXPECT_EQ(out.sampleRate, 8000);
    EXPECT_EQ(out.bitDepth, 32);
    // Stops the test if it fails, because the comparison below reads 1000 frames and the loop runs
    // up to frame 1600.
    ASSERT_EQ(out.frameCount, 1600);
    EXPECT_EQ(std::memcmp(out.channels[0].data(), input.data(), input.size() * 4), 0);
    // The input file ends after 1000 frames while the run has 1600, so the last 600 must be
    // exactly zero.
    for (int i = 1000; i < 1600; ++i)
        ASSERT_EQ(out.channels[0][static_cast<size_t>(i)], 0.0f) << i;
    ASSERT_TRUE(out._loadWav(dir.wpath("out/both.wav")));
    EXPECT_EQ(out.channelCount, 2);
    EXPECT_EQ(out.bitDepth, 16);

    // Blobs: the empty sample at graph start and the 3-byte blob are skipped; 12 and 8 bytes
    // written.
    ASSERT_TRUE(out._loadWav(dir.wpath("out/blobs/s-0001.wav")));
    // 12 bytes are three floats, and the probe fills them with 1, 2, 3.
    EXPECT_EQ(out.channels[0], (std::vector<float>{1.0f, 2.0f, 3.0f}));
    ASSERT_TRUE(out._loadWav(dir.wpath("out/blobs/s-0002.wav")));
    EXPECT_EQ(out.channels[0], (std::vector<float>{1.0f, 2.0f}));
    // With no rate of its own the output takes that of the run. The output "last.wav" asks for
    // 44100 and gets it, checked below.
    EXPECT_EQ(out.sampleRate, 8000);
    ASSERT_TRUE(out._loadWav(dir.wpath("out/last.wav")));
    EXPECT_EQ(out.channels[0], (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(out.sampleRate, 44100);
    // Neither the empty sample nor the blob of 3 bytes may leave a file, under this number or by
    // shifting the others.
    EXPECT_FALSE(wavfx::fileExists(dir.path("out/blobs/s-0003.wav")));

    // Log: one object per change, in time order.
    const auto log = readLog(dir.path("out/log/pins.jsonl"));
    std::vector<nlohmann::json> raw, relay;
    for (const auto& l : log)
    {
        // The log names pins by index as well as by caption. The caption check below confirms that
        // pin 1 is "Raw".
        if (l["instance"] == "send" && l["pin"] == 1)
            raw.push_back(l);
        if (l["instance"] == "r2")
            relay.push_back(l);
    }
    ASSERT_EQ(raw.size(), 3u);
    // 0.01 s at 8000 Hz is frame 80, and the time in the line goes back to the same 0.01.
    EXPECT_EQ(raw[0]["frame"], 80);
    EXPECT_EQ(raw[0]["time"], 0.01);
    EXPECT_EQ(raw[0]["side"], "dsp");
    EXPECT_EQ(raw[0]["caption"], "Raw");
    EXPECT_EQ(raw[0]["value"]["bytes"], 12);
    EXPECT_EQ(raw[0]["value"]["floats"].size(), 3u);
    // Three bytes do not make one float, so the size is logged and the list of floats stays empty.
    EXPECT_EQ(raw[1]["value"]["bytes"], 3);
    EXPECT_EQ(raw[1]["value"]["floats"].size(), 0u);
    ASSERT_FALSE(relay.empty());
    EXPECT_EQ(relay.back()["side"], "gui");
    EXPECT_EQ(relay.back()["value"], 7) << "r1 sends 5 + 1, r2 answers 6 + 1";
    // The relay's set is due at 0.02 s, which is frame 160, and nothing that follows from it can
    // be earlier.
    EXPECT_GE(relay.back()["frame"].get<int64_t>(), 160);
    int64_t last = 0;
    for (const auto& l : log)
    {
        EXPECT_GE(l["frame"].get<int64_t>(), last);
        last = l["frame"].get<int64_t>();
    }
}

// An inout pin carries values both ways, so its log lines say which way each went: A takes 995
// from a set and sends 996, which B takes and answers with 997 (to nothing). Other pins' lines
// are as they were.
TEST_F(PatchRun, LogLinesOfInoutPinsSayWhetherTheValueWasReceivedOrSent)
{
    const auto log = runForLog(R"({"sample_rate": 1000, "block_size": 10, "duration": 0.1,
      "instances": [{"name": "a", "id": "QV_ProbeInout"}, {"name": "b", "id": "QV_ProbeInout"}],
      "connections": [{"from": "a.gui.Value", "to": "b.gui.Value"}],
      "sets": [{"time": 0.05, "pin": "a.gui.Value", "value": 995}],
      "outputs": [{"kind": "log", "file": "pins.jsonl",
                   "pins": ["a.gui.Value", "b.gui.Value", "a.gui.Seen"]}]})");
    std::vector<std::string> got;
    // Keeps the lines of frame 50, where the set falls (0.05 s at 1000 Hz), and so leaves out the
    // values of the graph's start. Each line becomes "instance caption value flow". A pin without
    // a "flow" member gets a dash, which also checks that plain pins do not have one.
    for (const auto& l : log)
        if (l["frame"] == 50)
            got.push_back(l["instance"].get<std::string>() + " " + l["caption"].get<std::string>() +
                          " " + l["value"].dump() + " " +
                          (l.contains("flow") ? l["flow"] : "-").get<std::string>());
    // The order shows the nesting: A's pin receives the value, A reports it on "Seen" and only
    // then sends its own answer, all within the one set.
    EXPECT_EQ(got,
              (std::vector<std::string>{"a Value 995 received", "a Seen 995 -", "a Value 996 sent",
                                        "b Value 996 received", "b Value 997 sent"}));
}

// Log lines come in the order the host handles the values, not in global time order: in the
// first block "late" sends at frame 5, then "early" at frame 2; in the second, early at 15; the
// GUI set due at frame 12 runs at the boundary 20, after that block, with its own frame.
TEST_F(PatchRun, LogLinesComeBlockByBlockAndInstanceByInstance)
{
    // At 1000 Hz a frame is a millisecond, and the blocks cover frames 0 to 9, 10 to 19 and 20 to
    // 29. "late" is listed first, so it is also processed first in each block, although its set is
    // due after that of "early".
    const auto log = runForLog(R"({"sample_rate": 1000, "block_size": 10, "duration": 0.03,
      "instances": [{"name": "late", "id": "QV_ProbeSender"}, {"name": "early", "id": "QV_ProbeSender"},
                    {"name": "r", "id": "QV_ProbeRelay"}],
      "sets": [{"time": 0.005, "pin": "late.dsp.Size", "value": 4},
               {"time": 0.002, "pin": "early.dsp.Size", "value": 8},
               {"time": 0.015, "pin": "early.dsp.Size", "value": 12},
               {"time": 0.012, "pin": "r.gui.In", "value": 1}],
      "outputs": [{"kind": "log", "file": "pins.jsonl",
                   "pins": ["late.dsp.Raw", "early.dsp.Raw", "r.gui.Out"]}]})");
    std::vector<std::string> got;
    // Frame 0 is left out because the values sent at the start of the graph are not what this test
    // orders.
    for (const auto& l : log)
        if (l["frame"].get<int64_t>() > 0)
            got.push_back(l["instance"].get<std::string>() + " " + l["frame"].dump());
    EXPECT_EQ(got, (std::vector<std::string>{"late 5", "early 2", "early 15", "r 12"}));
}

// A timed set is a value the DSP input receives, so its log line comes at its frame, in the
// block that delivers it, before what the instance sends there; the several-pins form gives
// one line per pin at one frame.
TEST_F(PatchRun, LogLinesOfTimedDspSetsComeAsTheyAreDelivered)
{
    // Both forms of a set are used, the single pin at frame 5 and the list of pins at frame 17,
    // and both must be logged alike.
    const auto log = runForLog(R"({"sample_rate": 1000, "block_size": 10, "duration": 0.03,
      "instances": [{"name": "s", "id": "QV_ProbeSender"}],
      "sets": [{"time": 0.005, "pin": "s.dsp.Size", "value": 4},
               {"time": 0.017, "instance": "s", "dsp": {"Size": 8}}],
      "outputs": [{"kind": "log", "file": "pins.jsonl", "pins": ["s.dsp.Size", "s.dsp.Raw"]}]})");
    std::vector<std::string> got;
    // "Size" is an int pin, logged as a plain number, while "Raw" is a blob, logged as an object.
    // For the blob the number of bytes is taken, so both fit the same short text.
    for (const auto& l : log)
        if (l["frame"].get<int64_t>() > 0)
            got.push_back(
                l["caption"].get<std::string>() + " " + l["frame"].dump() + " " +
                (l["value"].is_number() ? l["value"].dump() : l["value"]["bytes"].dump()));
    EXPECT_EQ(got, (std::vector<std::string>{"Size 5 4", "Raw 5 4", "Size 17 8", "Raw 17 8"}));
}

// Ten minutes with a set per millisecond on each side and a gate every other millisecond: every
// set arrives at its frame and in its order, and every frame of the gate is right. Taken from a
// cursor, this runs in seconds; scanning every pending set in every block took hours.
TEST_F(PatchRun, LongRunsTakeEverySetAndGateInOrder)
{
    // 8 frames per millisecond, so each set falls on a whole frame and times can be checked with
    // integers.
    constexpr int kRate = 8000, kPerMs = kRate / 1000;
    // 600 s make 4800000 frames and 600000 sets on each side.
    constexpr int64_t kFrames = int64_t(600) * kRate, kSets = kFrames / kPerMs;
    auto e = qvtest::makeEngine(b(), kRate, 64);
    const int send = e->addInstance("send", "QV_ProbeSender", true, false);
    const int relay = e->addInstance("relay", "QV_ProbeRelay", false, true);
    const int thru = e->addInstance("thru", "QV_ProbeStream", true, false);
    // The sizes go through 0, 4, 8 and so on up to 24 and start again, so neighbouring sets differ
    // and a lost or swapped one shows. The GUI side gets the running number itself, which shows
    // the order directly.
    for (int64_t i = 0; i < kSets; ++i)
    {
        e->scheduleSet(e->pin(send, qvh::Side::Dsp, "Size"), i * kPerMs,
                       qvh::bytesOf(static_cast<int32_t>(4 * (i % 7))));
        e->scheduleSet(e->pin(relay, qvh::Side::Gui, "Raw"), i * kPerMs,
                       qvh::bytesOf(static_cast<int32_t>(i)));
    }
    qvh::Signal gate;
    gate.kind = qvh::Signal::Gate;
    // Each gate opens at an even millisecond and closes at the next, which gives 300000 of them.
    for (int64_t ms = 0; ms < 600000; ms += 2)
        gate.gates.emplace_back(ms / 1000.0, (ms + 1) / 1000.0);
    const qvh::PinRef in = e->pin(thru, qvh::Side::Dsp, "In");
    // Signal, recording and observers are all set up before the run, as they have to be there from
    // its first frame. The observers write to local vectors through references, so these must
    // outlive the run, as they do here.
    e->addSignal(in, gate);
    e->recordAudio(in);
    std::vector<std::pair<int64_t, int32_t>> raw;
    std::vector<int32_t> relayed;
    e->observe(e->pin(send, qvh::Side::Dsp, "Raw"),
               [&](int64_t frame, const qvh::PinRef&, const uint8_t*, int32_t size)
               { raw.emplace_back(frame, size); });
    e->observe(e->pin(relay, qvh::Side::Gui, "Out"),
               [&](int64_t, const qvh::PinRef&, const uint8_t* data, int32_t size)
               {
                   // Stays -1 for a value that is not four bytes long, which no set uses, so a
                   // wrong size would show up in the comparison.
                   int32_t v = -1;
                   if (size == 4)
                       std::memcpy(&v, data, 4);
                   relayed.push_back(v);
               });
    e->run(kFrames);
    EXPECT_TRUE(e->faults().empty());

    ASSERT_EQ(raw.size(), static_cast<size_t>(kSets));
    // For example, set 8 must arrive at frame 64 with 4 * (8 % 7) = 4 bytes. The ASSERT stops at
    // the first difference instead of reporting hundreds of thousands.
    for (int64_t i = 0; i < kSets; ++i)
        ASSERT_EQ(raw[static_cast<size_t>(i)], std::make_pair(i * kPerMs, int32_t(4 * (i % 7))))
            << i;
    ASSERT_EQ(relayed.size(), static_cast<size_t>(kSets) + 2)
        << "the first values of Out and of Raw, then each set";
    // The first two entries are those of the start, so set i stands at i + 2.
    for (int64_t i = 0; i < kSets; ++i)
        ASSERT_EQ(relayed[static_cast<size_t>(i + 2)], i);
    const std::vector<float>& level = e->recorded(in);
    ASSERT_GE(level.size(), static_cast<size_t>(kFrames));
    // Integer division gives the millisecond a frame lies in: frames 0 to 7 are in millisecond 0
    // and must be 1, frames 8 to 15 are in millisecond 1 and must be 0. An edge that is one frame
    // off is found.
    for (int64_t f = 0; f < kFrames; ++f)
        ASSERT_EQ(level[static_cast<size_t>(f)], (f / kPerMs) % 2 == 0 ? 1.0f : 0.0f) << f;
}

// Every output path is checked before anything is made: a patch whose second output cannot be
// written leaves the first output's older file as it was, and no file of its own.
TEST_F(PatchRun, OutputsThatCannotBeWrittenStopTheRunBeforeAnyFileIsMade)
{
    const std::string out = dir.path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // Three bytes that are no WAV file, so any write to them, however short, can be told from the
    // older content.
    const wavfx::Bytes old{'o', 'l', 'd'};
    wavfx::writeFile(out + "/a.wav", old);
    // A file where the first case needs a folder. The two entries below have the right name but
    // are a folder and a FIFO. All of them stay in place through the three cases.
    wavfx::writeFile(out + "/blocked", old);
    ASSERT_EQ(mkdir((out + "/folder.jsonl").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((out + "/fifo.jsonl").c_str(), 0600), 0);
    struct Case
    {
        const char* second; // the second output's file
        // A % stands for the path of the output folder, which is known only at run time and is
        // filled in by the handler.
        const char* problem;
    } cases[] = {
        {"blocked/pins.jsonl", "the folder \""
                               "%/blocked\" cannot be made: it is a file"},
        {"folder.jsonl", "is a directory"},
        {"fifo.jsonl", "is a FIFO"},
    };
    for (const Case& c : cases)
    {
        writeText(dir.path("p.json"), std::string(R"({"sample_rate": 8000, "duration": 0.1,
            "instances": [{"name": "s", "id": "QV_ProbeStream"}],
            "outputs": [{"kind": "audio", "pin": "s.dsp.Out", "file": "a.wav"},
                        {"kind": "log", "pins": ["s.dsp.Calls"], "file": ")") +
                                          c.second + "\"}]}");
        const qvh::Patch p = qvh::readPatchFile(dir.path("p.json"), b().descriptions, out);
        qvh::Engine e(*b().bundle, b().descriptions, qvh::engineConfig(p, {}));
        // Loading succeeds: what is wrong with the outputs is noticed only when the run is
        // started.
        qvh::loadPatch(p, e);
        try
        {
            qvh::runPatch(p, e);
            FAIL() << "ran with " << c.second;
        }
        catch (const qvh::OutputError& x)
        {
            // A copy, because the replacement changes the string and the row itself is const.
            std::string problem = c.problem;
            if (problem.find('%') != std::string::npos)
                problem.replace(problem.find('%'), 1, out);
            const std::string m = x.what();
            // The message must name the second output. The first one is in order and must not be
            // blamed.
            EXPECT_EQ(m.rfind(dir.path("p.json") + ": outputs[1].file: ", 0), 0u) << m;
            EXPECT_NE(m.find(problem), std::string::npos) << m;
        }
        // The first and only instance has not been asked to process a single block, so the check
        // came before the engine started.
        EXPECT_EQ(e.processCalls(0), 0) << "nothing ran";
        EXPECT_EQ(wavfx::readFile(out + "/a.wav"), old);
        std::vector<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(out))
            names.push_back(f.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"a.wav", "blocked", "fifo.jsonl", "folder.jsonl"}))
            << "no file made, no temporary file left";
    }
}

// Audio goes to its file as the run goes, under a temporary name: half-way the file's name
// still holds the older file, and the temporary file already holds the frames so far.
TEST_F(PatchRun, AudioOutputsStreamUnderATemporaryName)
{
    const std::string out = dir.path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const wavfx::Bytes old{'o', 'l', 'd'};
    wavfx::writeFile(out + "/a.wav", old);
    // 300 s at 8000 Hz are 2400000 frames, 9600000 bytes at 4 bytes each. The run has to be this
    // long so that half of it is well beyond what the writer may keep in memory.
    writeText(dir.path("p.json"), R"({"sample_rate": 8000, "duration": 300,
        "instances": [{"name": "s", "id": "QV_ProbeStream", "dsp": {"Stream": true, "Allow Sleep": false}}],
        "signals": [{"pin": "s.dsp.In", "kind": "ramp", "from": -1, "to": 1, "start": 0, "end": 300}],
        "outputs": [{"kind": "audio", "pin": "s.dsp.Out", "file": "a.wav"}]})");
    const qvh::Patch p = qvh::readPatchFile(dir.path("p.json"), b().descriptions, out);
    qvh::Engine e(*b().bundle, b().descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    // Set by the callback once it has made its checks, and tested after the run. Without it the
    // test would pass if the callback never came in the right range.
    bool seen = false;
    const qvh::RunResult r =
        qvh::runPatch(p, e,
                      [&](double fraction)
                      {
                          // Looks once, at the first report from half-way on. A report of 1 is
                          // left out, since by then the file may already have its final name.
                          if (seen || fraction < 0.5 || fraction >= 1.0)
                              return;
                          seen = true;
                          EXPECT_EQ(wavfx::readFile(out + "/a.wav"), old);
                          // Stays 0 if there is no second file. The check below then fails, as 2
                          // MiB are less than the 4800000 bytes of half the frames.
                          uintmax_t temp = 0;
                          for (const auto& f : std::filesystem::directory_iterator(out))
                              if (f.path().filename() != "a.wav")
                                  temp = f.file_size();
                          // Half the frames, but for what the writer still holds in its
                          // conversion buffer (2 MiB).
                          EXPECT_GE(temp + (2u << 20), 4u * 1200000u)
                              << "a good part of the frames are in the file already";
                      });
    EXPECT_TRUE(seen);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    qv::WavFile32 w;
    ASSERT_TRUE(w.loadFile(out + "/a.wav"));
    ASSERT_EQ(w.frameCount, 2400000);
    // The ramp runs from -1 to 1, so frame 1200000 must be 0. Neighbouring frames differ by about
    // 8.3e-7, more than the spacing of floats below 1, so no two are equal and a frame lost or
    // repeated at the edge of a buffer is found.
    for (int f = 0; f < 2400000; ++f)
        ASSERT_EQ(w.channels[0][static_cast<size_t>(f)],
                  static_cast<float>(-1.0 + 2.0 * double(f) / 2400000.0))
            << f;
}

// A module receives a resolved name as wide text: a file in a folder whose name is not UTF-8
// would reach it as another name, so such a folder gives no answer and the next one is asked.
TEST_F(PatchRun, BareNamesAreNotResolvedIntoFoldersWhoseNamesAreNotUtf8)
{
    // The name ends in a single E9 byte, which is not valid UTF-8. Making such a folder needs a
    // file system that takes names as plain bytes.
    const std::string odd = dir.path("odd_\xE9"), plain = dir.path("plain");
    for (const std::string& d : {odd, plain})
    {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        writeText(d + "/x.wav", "x");
    }
    // This file is in the odd folder alone, so looking for it has no second place to fall back on.
    writeText(odd + "/only.wav", "x");
    qvh::EngineConfig c;
    // The base folder is the one that would otherwise answer first, and it has an x.wav of its
    // own. So an answer from the other folder proves that it was passed over.
    c.baseDir = odd;
    c.searchPaths = {plain};
    qvh::Engine e(*b().bundle, b().descriptions, c);
    EXPECT_EQ(gmpi::WStringToUtf8(e.resolve(L"x.wav")), plain + "/x.wav");
    // An empty name is the answer when no folder has the file that can be used.
    EXPECT_EQ(e.resolve(L"only.wav"), L"");
}

TEST_F(PatchRun, NothingRunsWhenTheBundleRefusesAnInstance)
{
    // A copy of the bundle's descriptions with one module more, which the bundle itself does not
    // have. The patch can then be read without complaint, and the refusal comes when the instance
    // is to be created.
    qvh::Descriptions d = b().descriptions;
    qvh::ModuleDesc m;
    std::string error;
    ASSERT_TRUE(qvh::Descriptions::parse(R"({"id": "QV_ProbeAbsent", "name": "n", "summary": "s",
        "dsp": {"pins": [{"direction": "in", "type": "int", "caption": "Size"}]}})",
                                         "QV_ProbeAbsent.json", m, error));
    ASSERT_TRUE(d.add(std::move(m), error));
    // The absent module is the second of three, so one instance has already been built when
    // loading fails and one has not been reached.
    writeText(dir.path("p.json"), R"({"instances": [{"name": "a", "id": "QV_ProbeSender"},
        {"name": "b", "id": "QV_ProbeAbsent"}, {"name": "c", "id": "QV_ProbeThrow"}]})");
    const qvh::Patch p = qvh::readPatchFile(dir.path("p.json"), d, dir.path("out"));
    qvh::Engine e(*b().bundle, d, qvh::engineConfig(p, {}));
    try
    {
        // Loading reports the failure as a PatchError with the file and the index of the instance,
        // so the user gets the same form of message as for a mistake in the patch's text.
        qvh::loadPatch(p, e);
        FAIL() << "loaded";
    }
    catch (const qvh::PatchError& x)
    {
        const std::string msg = x.what();
        EXPECT_EQ(msg.rfind(dir.path("p.json") + ": instances[1]: ", 0), 0u) << msg;
    }
    // Instance 0 was created before the failure, but it has not processed anything.
    EXPECT_EQ(e.processCalls(0), 0);
}

} // namespace
