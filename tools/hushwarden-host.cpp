// hushwarden-host: runs the hushwarden plug-in in the stand-in host and plays a
// session script through it, printing every verdict and every host call.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <readline/history.h>
#include <readline/readline.h>

#include "tools/script.h"
#include "tools/session.h"

#ifndef HUSHWARDEN_DEFAULT_PLUGIN
#define HUSHWARDEN_DEFAULT_PLUGIN "hushwarden.so"
#endif
#ifndef HUSHWARDEN_INSTALLED_PLUGIN
#define HUSHWARDEN_INSTALLED_PLUGIN "/usr/local/lib/hushwarden/hushwarden.so"
#endif

namespace {

constexpr int kExitBad = 1;   // a bad script line, an unreadable script, a plug-in that won't load
constexpr int kExitUsage = 2; // a bad command line

const char kUsage[] =
    "usage: hushwarden-host [--plugin PATH] [--json] SCRIPT|- [-- PLUGIN-ARGS...]";

void printHelp(const std::string &defaultPlugin) {
    std::printf("%s\n", kUsage);
    std::printf("\n"
                "Loads the hushwarden plug-in into the stand-in host and plays a session script\n"
                "through it: every message goes to the plug-in, and its verdict (pass or drop) is\n"
                "printed with each host call the plug-in made while handling it.\n"
                "\n"
                "  --plugin PATH  the plug-in to load (default: %s)\n"
                "  --json         one JSON object a line instead of text\n"
                "  --help         this text\n"
                "  SCRIPT         the session script; - reads standard input, with a prompt\n"
                "                 (line editing and history) when that is a terminal\n"
                "  -- ARGS...     the plug-in's load arguments, argv[1]... (argv[0] is its path);\n"
                "                 argv[1] names the banned sound-name file\n"
                "\n"
                "Script lines (a line whose first non-blank character is # is a comment):\n"
                "  user NAME [flags=N] [face=N] [color=N] [props=N] [pos=V,H]\n"
                "  NAME uLoc V H            NAME usrF FACE         NAME usrC COLOR\n"
                "  NAME usrD FACE COLOR NPROPS                     NAME usrP NPROPS\n"
                "  NAME mPrp PROPNUM V H    NAME nPrp ID CRC V H\n"
                "  NAME draw path PEN NPTS  NAME draw ellipse PEN\n"
                "  NAME draw shape|text|detonate|delete|N\n"
                "  NAME talk|gmsg|rmsg|xtlk TEXT...   NAME whis|xwis TARGET TEXT...\n"
                "  NAME raw CODE HEX...     (any four-character code, exactly these bytes)\n"
                "  write FILE TEXT...       append FILE TEXT...   (on a private copy)\n"
                "\n"
                "Exit status: 0 done, 1 a bad script line or file or a plug-in that does not\n"
                "load, 2 a bad command line. The full grammar is in docs/hushwarden-host.md.\n",
                defaultPlugin.c_str());
}

[[noreturn]] void usageError(const std::string &what) {
    std::fprintf(stderr, "hushwarden-host: %s\n%s\nTry 'hushwarden-host --help'.\n", what.c_str(),
                 kUsage);
    std::exit(kExitUsage);
}

std::string defaultPlugin() {
    for (const char *path : {HUSHWARDEN_DEFAULT_PLUGIN, HUSHWARDEN_INSTALLED_PLUGIN})
        if (access(path, R_OK) == 0)
            return path;
    return "./hushwarden.so";
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

int interactive(hwhost::Session &session) {
    std::fprintf(stderr, "hushwarden-host: type script lines; end the session with Ctrl-D.\n");
    session.start();
    hwhost::ScriptParser parser;
    int lineNumber = 0;
    while (char *raw = readline("hushwarden> ")) {
        std::string line = raw;
        std::free(raw);
        ++lineNumber;
        if (line.find_first_not_of(" \t") != std::string::npos)
            add_history(line.c_str());
        std::string error;
        auto d = parser.parse(line, lineNumber, error);
        if (!error.empty() || (d && !session.run(*d, error)))
            std::fprintf(stderr, "<stdin>:%d: %s\n", lineNumber, error.c_str());
    }
    session.finish();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    hwhost::Options options;
    std::string script;
    bool havePlugin = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i)
                options.pluginArgs.push_back(argv[i]);
            break;
        }
        if (arg == "--help" || arg == "-h") {
            printHelp(defaultPlugin());
            return 0;
        }
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--plugin" || arg.rfind("--plugin=", 0) == 0) {
            if (arg == "--plugin") {
                if (i + 1 >= argc)
                    usageError("--plugin needs a PATH");
                options.pluginPath = argv[++i];
            } else {
                options.pluginPath = arg.substr(std::strlen("--plugin="));
            }
            if (options.pluginPath.empty())
                usageError("--plugin needs a PATH");
            havePlugin = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usageError("unknown option '" + arg + "'");
        } else if (!script.empty()) {
            usageError("one script only: '" + script + "' and '" + arg + "'");
        } else {
            script = arg;
        }
    }
    if (script.empty())
        usageError("no script given (a file, or - for standard input)");
    if (!havePlugin)
        options.pluginPath = defaultPlugin();

    bool fromStdin = script == "-";
    bool prompt = fromStdin && isatty(STDIN_FILENO);
    const std::string shownName = fromStdin ? "<stdin>" : script;

    std::vector<hwhost::Directive> directives;
    if (!prompt) {
        std::ostringstream text;
        if (fromStdin) {
            text << std::cin.rdbuf();
        } else {
            std::ifstream file(script, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "hushwarden-host: cannot read %s: %s\n", script.c_str(),
                             std::strerror(errno));
                return kExitBad;
            }
            text << file.rdbuf();
        }
        // Every line is checked before the plug-in sees anything.
        hwhost::ScriptParser parser;
        std::vector<std::string> lines = splitLines(text.str());
        int bad = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string error;
            int lineNumber = static_cast<int>(i + 1);
            auto d = parser.parse(lines[i], lineNumber, error);
            if (!error.empty()) {
                std::fprintf(stderr, "%s:%d: %s\n", shownName.c_str(), lineNumber, error.c_str());
                ++bad;
            } else if (d) {
                directives.push_back(std::move(*d));
            }
        }
        if (bad != 0)
            return kExitBad;
    }

    hwhost::Session session(options, stdout);
    std::string error;
    if (!session.open(error)) {
        std::fprintf(stderr, "hushwarden-host: cannot load the plug-in: %s\n", error.c_str());
        return kExitBad;
    }
    if (prompt)
        return interactive(session);

    session.start();
    for (const auto &d : directives) {
        if (!session.run(d, error)) {
            std::fprintf(stderr, "%s:%d: %s\n", shownName.c_str(), d.line, error.c_str());
            session.finish();
            return kExitBad;
        }
    }
    session.finish();
    return 0;
}
