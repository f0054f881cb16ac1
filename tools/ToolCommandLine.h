#pragma once
// SPDX-License-Identifier: MIT
// The command line of the project's tools, alike in each: "--help" (or "-h") prints the usage on
// standard output and exits 0; a bad command line prints what is wrong and the usage on standard
// error and exits 2; an argument that starts with "-" is an option, never a file name (after
// "--" every argument is a name).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct ToolCommandLine
{
    enum Result
    {
        Run,  // the words and options are in place
        Exit, // help was printed, or a bad command line: end with the exit code
    };

    ToolCommandLine(const char* programName, const char* usageText) : name(programName), usage(usageText) {}

    const char* name;  // the program's name, for messages
    const char* usage; // the usage text, lines each ending in "\n"

    std::vector<std::string> options; // the options given, in order (each is one of the allowed)
    std::vector<std::string> words;   // the other arguments, in order
    int exitCode = 0;

    // Splits the arguments into options (those of the allowed list) and words.
    Result Parse(int argc, char** argv, const std::vector<const char*>& allowed)
    {
        bool names = false;
        for (int i = 1; i < argc; ++i)
        {
            const char* a = argv[i];
            if (!names && std::strcmp(a, "--") == 0)
                names = true;
            else if (!names && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0))
            {
                std::fputs(usage, stdout);
                exitCode = 0;
                return Exit;
            }
            else if (!names && a[0] == '-' && a[1] != '\0')
            {
                bool known = false;
                for (const char* option : allowed)
                    known = known || std::strcmp(a, option) == 0;
                if (!known)
                    return Bad(std::string("unknown option ") + a);
                options.push_back(a);
            }
            else
                words.push_back(a);
        }
        return Run;
    }

    bool Has(const char* option) const
    {
        for (const std::string& o : options)
            if (o == option)
                return true;
        return false;
    }

    // Prints the reason and the usage on standard error; gives Exit with code 2.
    Result Bad(const std::string& reason)
    {
        std::fprintf(stderr, "%s: %s\n%s", name, reason.c_str(), usage);
        exitCode = 2;
        return Exit;
    }

    // Bad unless the count of words is in [low, high].
    Result Words(size_t low, size_t high)
    {
        if (words.size() < low)
            return Bad(words.empty() ? "missing arguments" : "too few arguments");
        if (words.size() > high)
            return Bad("too many arguments");
        return Run;
    }
};
