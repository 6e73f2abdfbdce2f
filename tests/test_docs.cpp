// The documentation's commands run as printed. Every ```sh and ```console fence of docs/*.md and
// README.md is run, in order, with bash in a temporary folder of its own per document that holds a
// copy of examples/ and build/bin (the built qvhost, bundle and descriptions, also on PATH):
//   ```sh       every line is a command that must succeed;
//   ```console  lines "$ COMMAND" are commands, the lines after one are what it prints: each must
//               appear in its output in that order ("..." ends a line early, a line of "..." alone
//               stands for lines left out). A command whose shown output begins with an error
//               line "qvhost: " must fail, every other must succeed.
// A fence whose info string holds "norun" is not run (building the project from inside its own
// test, for instance); other fences (json, plain) are not commands.

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

struct DocCommand
{
    int line = 0; // in the document, from 1
    std::string text;
    bool console = false;
    std::vector<std::string> shown; // console: the output printed under it
};

std::string rtrim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::vector<DocCommand> commandsOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<DocCommand> out;
    std::string line, kind;
    bool inFence = false;
    for (int n = 1; std::getline(in, line); ++n)
    {
        if (line.rfind("```", 0) == 0)
        {
            if (inFence)
                inFence = false;
            else
            {
                inFence = true;
                const std::string info = line.substr(3);
                const std::string lang = info.substr(0, info.find(' '));
                kind = info.find("norun") != std::string::npos ? "" : lang;
            }
            continue;
        }
        if (!inFence || (kind != "sh" && kind != "console"))
            continue;
        if (kind == "sh")
        {
            const std::string t = rtrim(line);
            const size_t first = t.find_first_not_of(' ');
            if (first != std::string::npos && t[first] != '#')
                out.push_back(DocCommand{n, t, false, {}});
        }
        else if (line.rfind("$ ", 0) == 0)
            out.push_back(DocCommand{n, line.substr(2), true, {}});
        else if (!out.empty() && out.back().console)
            out.back().shown.push_back(rtrim(line));
    }
    return out;
}

struct Ran
{
    int status = -1;
    std::string output; // standard output and error, the folder's path taken out
};

Ran runInFolder(const std::string& root, const std::string& command)
{
    const std::string script = root + "/command.sh";
    {
        std::ofstream f(script);
        f << "cd \"" << root << "/work\" || exit 99\n"
          << "PATH=\"" << root << "/work/build/bin:$PATH\"\n"
          << command << "\n";
    }
    Ran r;
    FILE* p = popen(("bash " + script + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Paths the commands print are shown relative to the folder they ran in.
    const std::string prefix = root + "/work/";
    for (size_t at; (at = r.output.find(prefix)) != std::string::npos;)
        r.output.erase(at, prefix.size());
    return r;
}

// The first shown line that the output lacks, in order; empty when all are there.
std::string missingLine(const std::vector<std::string>& shown, const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream s(output);
    for (std::string l; std::getline(s, l);)
        lines.push_back(rtrim(l));
    size_t at = 0;
    for (const std::string& want : shown)
    {
        const size_t first = want.find_first_not_of(' ');
        if (first == std::string::npos || want.compare(first, std::string::npos, "...") == 0)
            continue;
        const size_t dots = want.find("...");
        const std::string head = dots == std::string::npos ? want : rtrim(want.substr(0, dots));
        const auto match = [&](const std::string& got)
        { return dots == std::string::npos ? got == want : got.rfind(head, 0) == 0; };
        while (at < lines.size() && !match(lines[at]))
            ++at;
        if (at == lines.size())
            return want;
        ++at;
    }
    return "";
}

// README.md and the pages of docs/ that show commands.
std::vector<std::string> documents()
{
    std::vector<std::string> docs{"README.md"};
    for (const auto& e : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "docs"))
        if (e.path().extension() == ".md")
            docs.push_back("docs/" + e.path().filename().string());
    std::sort(docs.begin() + 1, docs.end());
    docs.erase(std::remove_if(docs.begin(), docs.end(),
                              [](const std::string& d)
                              { return commandsOf(std::string(QV_SOURCE_DIR) + "/" + d).empty(); }),
               docs.end());
    return docs;
}

class DocCommands : public testing::TestWithParam<std::string>
{
};

TEST_P(DocCommands, RunAsPrinted)
{
    const std::string doc = GetParam();
    const std::vector<DocCommand> commands = commandsOf(std::string(QV_SOURCE_DIR) + "/" + doc);

    wavfx::TempDir dir;
    const std::string root = fs::path(dir.path("x")).parent_path().string();
    const fs::path work = fs::path(root) / "work";
    fs::create_directories(work / "build");
    fs::create_symlink(fs::path(QVHOST_PATH).parent_path(), work / "build" / "bin");
    fs::create_directories(work / "examples");
    for (const auto& e : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "examples"))
        if (e.path().extension() != ".wav")
            fs::copy(e.path(), work / "examples" / e.path().filename());

    for (const DocCommand& c : commands)
    {
        SCOPED_TRACE(doc + ":" + std::to_string(c.line) + ": " + c.text);
        const Ran r = runInFolder(root, c.text);
        const bool shownFailing = !c.shown.empty() && c.shown[0].rfind("qvhost: ", 0) == 0 &&
                                  c.shown[0].rfind("qvhost: note: ", 0) != 0;
        if (shownFailing)
            EXPECT_NE(r.status, 0) << r.output;
        else
            EXPECT_EQ(r.status, 0) << r.output;
        const std::string missing = missingLine(c.shown, r.output);
        EXPECT_EQ(missing, "") << "printed:\n" << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocCommands, testing::ValuesIn(documents()),
                         [](const testing::TestParamInfo<std::string>& i)
                         {
                             std::string n = fs::path(i.param).stem().string();
                             std::replace_if(
                                 n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); },
                                 '_');
                             return n;
                         });

} // namespace
