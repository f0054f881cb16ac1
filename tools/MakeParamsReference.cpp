// SPDX-License-Identifier: MIT
// koparams: the reference of the terrain parameter keys, made from the code's key table: printed,
// or written into a Markdown file (README.md) between its two marker lines.
#include "terrain/TParamsReference.h"
#include "tools/ToolCommandLine.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// Prints the parameter key table, or compares or refreshes the copy of it kept in a file. Without
// an option the table goes to standard output and no file name is accepted. With --update or
// --check the file is read whole and ReplaceTParamsReference builds the text it ought to have; the
// two options differ only in what they do with that result.
int main(int argc, char** argv)
{
    ToolCommandLine line("koparams",
                         "usage: koparams                 print the terrain parameter keys as a Markdown table\n"
                         "       koparams --update FILE   replace the table between the marker lines of FILE\n"
                         "                                (README.md), keeping the rest\n"
                         "       koparams --check FILE    exit 1 when the table in FILE is not the code's\n"
                         "       koparams --help          print this text\n");
    if (line.Parse(argc, argv, {"--update", "--check"}) == ToolCommandLine::Exit)
        return line.exitCode;
    if (line.options.empty())
    {
        if (line.Words(0, 0) == ToolCommandLine::Exit)
            return line.exitCode;
        std::fputs(TParamsReferenceMarkdown().c_str(), stdout);
        return 0;
    }
    if (line.options.size() > 1)
    {
        line.Bad("give one of --update and --check");
        return line.exitCode;
    }
    if (line.Words(1, 1) == ToolCommandLine::Exit)
        return line.exitCode;
    const std::string& path = line.words[0];
    // Binary mode keeps the line endings as they are, so the comparison and the rewrite see the
    // file's exact bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "koparams: cannot read %s\n", path.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string updated;
    if (!ReplaceTParamsReference(text.str(), updated))
    {
        std::fprintf(stderr, "koparams: %s lacks the marker lines\n  %s\n  %s\n", path.c_str(), kTParamsReferenceBegin,
                     kTParamsReferenceEnd);
        return 1;
    }
    if (line.Has("--check"))
    {
        if (updated == text.str())
            return 0;
        std::fprintf(stderr, "koparams: the key table of %s differs from the code's (koparams --update %s)\n",
                     path.c_str(), path.c_str());
        return 1;
    }
    // A file that is already current is not opened for writing, so its modification time stays.
    if (updated == text.str())
        return 0;
    // Opening truncates the file, which is possible only because the whole new text is already in
    // memory.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush brings out errors of buffered writes, such as a full disk, before success is
    // reported.
    if (!(out << updated) || !out.flush())
    {
        std::fprintf(stderr, "koparams: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("koparams: updated the key table of %s\n", path.c_str());
    return 0;
}
