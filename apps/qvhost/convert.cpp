// qvhost convert: a WAV file rewritten at another bit depth, keeping its rate and loop.

#include "WavFile32.h"
#include "cli.h"

#include <cstdio>
#include <string>

namespace qvcli
{

void addConvert(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "convert", "Rewrite a WAV file at another bit depth, keeping rate and loop");
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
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
                    if (!wav.saveFile(*out, *bits))
                        return fail(kFailed,
                                    *out + ": cannot write: " + qv::wavErrorText(wav.lastError()));
                    std::printf("%s\n", out->c_str());
                    return 0;
                });
        });
}

} // namespace qvcli
