// qvhost info: a WAV file as the pack's reader reads it, from its header alone.

#include "WavFile32.h"
#include "cli.h"

#include <cstdio>
#include <string>

namespace qvcli
{

void addInfo(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand("info", "Show a WAV file as the pack's reader reads it");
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

} // namespace qvcli
