// hushwarden-host: runs the hushwarden plug-in in the stand-in host and plays a
// session script through it, printing every verdict and every host call.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <readline/history.h>
#include <readline/readline.h>

#include "tools/codes.h"
#include "tools/locate.h"
#include "tools/script.h"
#include "tools/session.h"
#include "tools/sink.h"

namespace {

// The command line is split into the tool's own words and the plug-in's, a script is read and
// parsed whole into directives, and then a session loads the plug-in and runs the directives in
// order. When standard input is a terminal there is nothing to parse ahead, so interactive parses
// and runs one line at a time and carries on after a bad one, where a script run stops at a
// directive that fails. Either way the session is opened, then started, and finished last, after a
// failed directive too. Diagnostics go to standard error, while the session is handed stdout.
constexpr int kExitBad = 1;   // a bad script line, an unreadable script, a plug-in that won't load
constexpr int kExitUsage = 2; // a bad command line

const char kUsage[] =
    "usage: hushwarden-host [--plugin PATH] [--json] SCRIPT|- [-- PLUGIN-ARGS...]";

void printHelp() {
    // There may be no default plug-in to name; the help then prints a hint in place of the path,
    // so asking for help never depends on finding one.
    std::optional<std::string> plugin = hwtools::defaultPlugin();
    std::printf("%s\n", kUsage);
    std::printf("\n"
                "Loads the hushwarden plug-in into the stand-in host and plays a session script\n"
                "through it: every message goes to the plug-in, and its verdict (pass or drop) is\n"
                "printed with each host call the plug-in made while handling it.\n"
                "\n"
                "  --plugin PATH  the plug-in to load (default: %s)\n"
                "  --json         one JSON object a line instead of text\n"
                "  --help         this text\n"
                "  --version      the version\n"
                "  SCRIPT         the session script; - reads standard input, with a prompt\n"
                "                 (line editing and history) when that is a terminal\n"
                "  -- ARGS...     the plug-in's load arguments, argv[1]... (argv[0] is its path);\n"
                "                 argv[1] names the banned sound-name file\n"
                "\n"
                "Script lines (a line whose first non-blank character is # is a comment):\n"
                "  user NAME [flags=N] [face=N] [color=N] [props=N] [pos=V,H]\n",
                plugin ? plugin->c_str() : "none found; give --plugin");
    // The message lines come from the messageCodes table, so a code added there appears in the
    // help without an edit here.
    for (const hwtools::MessageCode &code : hwtools::messageCodes()) {
        std::string line = "NAME " + std::string(code.code);
        line += ' ';
        line += code.args;
        std::printf("  %s\n", line.c_str());
    }
    std::printf("  NAME raw CODE HEX...   (any four-character code, exactly these bytes)\n"
                "  write FILE TEXT...     append FILE TEXT...   (on a private copy)\n"
                "\n"
                "Exit status: 0 done, 1 a bad script line or file or a plug-in that does not\n"
                "load, 2 a bad command line. See hushwarden-host(1).\n");
}

// It never returns, and callers rely on that: the last cases of main's option switch have no
// break, and main reads operands[0] right after the check for an empty list.
[[noreturn]] void usageError(const std::string &what) {
    std::fprintf(stderr, "hushwarden-host: %s\n%s\nTry 'hushwarden-host --help'.\n",
                 hwtools::printable(what).c_str(), kUsage);
    std::exit(kExitUsage);
}

// Blank lines are kept, so that index + 1 stays the line number in messages. "a\n\nb" gives "a",
// "" and "b"; a final newline adds no extra line, so "a\n" gives one line, and empty text gives
// none.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        // The last line may lack its newline: it then runs to the end of the text, and at becomes
        // size + 1, which ends the loop.
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// The whole script; a directory or a read error is an error, a pipe is read
// to its end.
bool readScript(const std::string &path, std::string &text, std::string &error) {
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = true;
    // Opening a directory for reading succeeds, so the type is asked for here, before any read, to
    // give a plain message.
    if (fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ok = false;
    } else if (S_ISDIR(st.st_mode)) {
        error = "it is a directory";
        ok = false;
    }
    char buf[65536];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no error; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Standard input was not opened here, so it is left open.
    if (fd != STDIN_FILENO)
        close(fd);
    return ok;
}

void reportLine(const std::string &file, int line, const std::string &what) {
    std::fprintf(stderr, "%s:%d: %s\n", hwtools::printable(file).c_str(), line,
                 hwtools::printable(what).c_str());
}

// A line that fails to parse or run is reported and the prompt comes back; such lines do not
// change the exit status, which is 0.
int interactive(hwhost::Session &session) {
    std::fprintf(stderr, "hushwarden-host: type script lines; end the session with Ctrl-D.\n");
    session.start();
    hwhost::ScriptParser parser;
    int lineNumber = 0;
    // readline returns memory from malloc, freed as soon as it is copied, and null at the end of
    // input, which ends the loop.
    while (char *raw = readline("hushwarden> ")) {
        std::string line = raw;
        std::free(raw);
        ++lineNumber;
        // Blank lines stay out of the history, but they are still counted and parsed.
        if (line.find_first_not_of(" \t") != std::string::npos)
            add_history(line.c_str());
        // Both strings are new for each line, so a message cannot carry over to the next one.
        std::string error;
        std::string warning;
        auto d = parser.parse(line, lineNumber, error);
        // The order matters: run is reached only when parsing gave no error and a directive. A
        // line that yields neither, with no warning, prints nothing.
        if (!error.empty() || (d && !session.run(*d, error, warning)))
            reportLine("<stdin>", lineNumber, error);
        else if (!warning.empty())
            reportLine("<stdin>", lineNumber, warning);
    }
    session.finish();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    hwhost::Options options;
    // Everything after the first "--" that is no option's value is the plug-in's.
    int ownArgs = argc;
    // The word after --plugin is skipped, as it is that option's value even when it is "--". In
    // "--plugin -- s.txt -- x" the first "--" is the path, ownArgs becomes 4, and the plug-in gets
    // "x".
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin") == 0) {
            ++i;
        } else if (std::strcmp(argv[i], "--") == 0) {
            ownArgs = i;
            break;
        }
    }
    // Without a separating "--", ownArgs is still argc and nothing is copied.
    for (int i = ownArgs + 1; i < argc; ++i)
        options.pluginArgs.push_back(argv[i]);

    // Values from 1000 up cannot collide with the characters that getopt_long returns, such as
    // 'h', ':' and '?'.
    enum { kPlugin = 1000, kJson, kHelp, kVersion };
    static const option longOptions[] = {{"plugin", required_argument, nullptr, kPlugin},
                                         {"json", no_argument, nullptr, kJson},
                                         {"help", no_argument, nullptr, kHelp},
                                         {"version", no_argument, nullptr, kVersion},
                                         {nullptr, 0, nullptr, 0}};
    // getopt_long sees only the tool's own words; it lets options follow the script.
    std::vector<char *> own(argv, argv + ownArgs);
    // getopt_long may reorder the words it scans, so it works on this copy of the pointers, closed
    // by a null as argv is.
    own.push_back(nullptr);
    opterr = 0;
    bool havePlugin = false;
    for (int opt; (opt = getopt_long(ownArgs, own.data(), ":h", longOptions, nullptr)) != -1;) {
        switch (opt) {
        case kPlugin:
            options.pluginPath = optarg;
            // "--plugin=" does supply a value, an empty one, so getopt_long does not report it as
            // missing.
            if (options.pluginPath.empty())
                usageError("--plugin needs a PATH");
            havePlugin = true;
            break;
        case kJson: options.json = true; break;
        case 'h':
        case kHelp: printHelp(); return 0;
        case kVersion:
            std::printf("hushwarden-host (hushwarden) %s\n", hwtools::kVersion);
            return 0;
        case ':': usageError(std::string(own[optind - 1]) + " needs a PATH");
        default: usageError("unknown option '" + std::string(own[optind - 1]) + "'");
        }
    }
    // By now getopt_long has moved the operands behind the options, from optind on; the closing
    // null at ownArgs is left out.
    std::vector<std::string> operands(own.begin() + optind, own.begin() + ownArgs);
    if (operands.empty())
        usageError("no script given (a file, or - for standard input)");
    if (operands.size() > 1)
        usageError("one script only: '" + operands[0] + "' and '" + operands[1] + "'");
    const std::string script = operands[0];
    if (!havePlugin) {
        std::string looked;
        std::optional<std::string> found = hwtools::defaultPlugin(&looked);
        if (!found) {
            std::fprintf(stderr,
                         "hushwarden-host: no plug-in found (looked for %s); give one with "
                         "--plugin PATH\n",
                         hwtools::printable(looked).c_str());
            return kExitBad;
        }
        options.pluginPath = *found;
    }

    bool fromStdin = script == "-";
    // "-" with a pipe or a file behind it is read whole and checked first, like a named script.
    bool prompt = fromStdin && isatty(STDIN_FILENO);
    const std::string shownName = fromStdin ? "<stdin>" : script;
    // A script names its files as seen from its own folder, wherever it is run from.
    if (!fromStdin) {
        // parent_path of "s.txt" is empty and becomes "."; that of "a/s.txt" is "a". For standard
        // input scriptFolder keeps its default.
        std::string folder = std::filesystem::path(script).parent_path().string();
        options.scriptFolder = folder.empty() ? "." : folder;
    }

    std::vector<hwhost::Directive> directives;
    if (!prompt) {
        std::string text;
        std::string error;
        if (!readScript(script, text, error)) {
            std::fprintf(stderr, "hushwarden-host: cannot read %s: %s\n",
                         hwtools::printable(shownName).c_str(), error.c_str());
            return kExitBad;
        }
        // Every line is checked before the plug-in sees anything.
        hwhost::ScriptParser parser;
        std::vector<std::string> lines = splitLines(text);
        int bad = 0;
        // The loop goes on past a bad line so that one run reports them all; the exit comes after
        // it, before a session exists.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            int lineNumber = static_cast<int>(i + 1);
            auto d = parser.parse(lines[i], lineNumber, error);
            if (!error.empty()) {
                reportLine(shownName, lineNumber, error);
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
        std::fprintf(stderr, "hushwarden-host: cannot load the plug-in: %s\n",
                     hwtools::printable(error).c_str());
        return kExitBad;
    }
    if (prompt)
        return interactive(session);

    session.start();
    for (const auto &d : directives) {
        std::string warning;
        // The directives that ran before this one have had their effect, so the session is still
        // finished before leaving with status 1. A warning, by contrast, is only printed.
        if (!session.run(d, error, warning)) {
            reportLine(shownName, d.line, error);
            session.finish();
            return kExitBad;
        }
        if (!warning.empty())
            reportLine(shownName, d.line, warning);
    }
    session.finish();
    return 0;
}
