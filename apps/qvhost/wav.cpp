// qvhost info and convert: WAV files as the pack's reader reads them, and rewritten.

#include "WavFile32.h"
#include "cli.h"

#include <cstdio>
#include <string>

namespace qvcli
{

// Registers two commands on WAV files: one prints the properties found in the header, the other
// loads a file and saves it at a chosen bit depth. In both, parsing fills shared values and the
// callback only stores an action, so no file is touched until that action is called. Errors name
// the file concerned, the input or the output, and return kFailed.
void addInfo(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand("info", "Show a WAV file as the pack's reader reads it");
    // The parser writes through these references after this function has returned, so the values
    // live on the heap and the lambdas share their ownership.
    auto file = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("FILE", *file, "WAV file")->required();
    cmd->add_flag("--json", *json, "One JSON object instead of text");
    cmd->callback(
        [&action, file, json]
        {
            action = plain(
                [file, json]
                {
                    // The header and the chunk walk only, with the reader's rules: the
                    // samples are not read, whatever the size of the file.
                    qv::WavInfo wav;
                    const qv::WavError e = qv::readWavInfo(*file, wav);
                    if (e != qv::WavError::None)
                        return fail(kFailed, *file + ": " + qv::wavErrorText(e));
                    // Both forms print the same six integers. The file's name is left out of the
                    // object, so no string needs JSON escaping.
                    if (*json)
                        std::printf("{\"sample_rate\": %d, \"channels\": %d, \"frames\": %d, "
                                    "\"bit_depth\": %d, "
                                    "\"loop_start\": %d, \"loop_end\": %d}\n",
                                    wav.sampleRate, wav.channels, wav.frames, wav.bitDepth,
                                    wav.loopStart, wav.loopEnd);
                    else
                        std::printf("sample rate: %d\nchannels: %d\nframes: %d\nbit depth: "
                                    "%d\nloop start: %d\nloop end: %d\n",
                                    wav.sampleRate, wav.channels, wav.frames, wav.bitDepth,
                                    wav.loopStart, wav.loopEnd);
                    return 0;
                });
        });
}

// One WavFile32 carries everything from load to save, which is how the rate and the loop reach the
// new file without being handled here.
void addConvert(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "convert", "Rewrite a WAV file at another bit depth, keeping rate and loop");
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    // The 0 never reaches saveFile: the option is required and its check accepts just the four
    // listed depths.
    auto bits = std::make_shared<int>(0);
    cmd->add_option("IN", *in, "WAV file to read")->required();
    cmd->add_option("OUT", *out, "WAV file to write")->required();
    cmd->add_option("--bits", *bits, "8, 16, 24 (integer) or 32 (float)")
        ->required()
        ->check(CLI::IsMember({8, 16, 24, 32}));
    cmd->callback(
        [&action, in, out, bits]
        {
            action = plain(
                [in, out, bits]
                {
                    // Names go to the file system byte for byte, UTF-8 or not.
                    qv::WavFile32 wav;
                    if (!wav.loadFile(*in))
                        return fail(kFailed, *in + ": " + qv::wavErrorText(wav.lastError()));
                    // Saving starts only after loading has succeeded. The error is read from the
                    // same object in both cases, so it must be fetched before another call on wav.
                    if (!wav.saveFile(*out, *bits))
                        return fail(kFailed,
                                    *out + ": cannot write: " + qv::wavErrorText(wav.lastError()));
                    // Standard output gets the name only after a successful save, so a script can
                    // take it as the result.
                    std::printf("%s\n", out->c_str());
                    return 0;
                });
        });
}

} // namespace qvcli
