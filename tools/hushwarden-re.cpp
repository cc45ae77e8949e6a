// hushwarden-re: reads banned sound-name files and tries patterns exactly as
// the hushwarden plug-in does, with the plug-in's own line reader, loader,
// chat prefix scanner and pattern engine, inside the stand-in host.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "regexp/listing.h"
#include "regexp/program.h"
#include "regexp/regexp.h"
#include "sound/sound.h"
#include "standin/standin.h"
#include "tools/cue_walk.h"
#include "tools/locate.h"
#include "tools/re_check.h"
#include "tools/sink.h"

namespace {

using hwtools::Json;

constexpr int kExitOk = 0;
constexpr int kExitFinding = 1; // a check error, no match, an unreadable file
constexpr int kExitUsage = 2;   // a bad command line

constexpr std::size_t kDefaultSubsSize = 1024;
constexpr std::size_t kMaxSubsSize = 1 << 20;

struct Command {
    const char *name;
    const char *operands;
    const char *summary;
    const char *help; // the rest of its --help
};

const Command kCommands[] = {
    {"check", "FILE", "read FILE as the plug-in does: its patterns, errors and warnings",
     "Reads FILE with the plug-in's own line reader and loader: the same line numbers\n"
     "(pieces of lines longer than 510 characters included), the same lower-casing and\n"
     "the same error texts. Prints each accepted pattern with its expression number\n"
     "and line, each error as FILE:LINE: TEXT, and warnings (FILE:LINE: warning: ...)\n"
     "for what the plug-in accepts but an operator rarely means: a carriage return at\n"
     "the end of a line, a line read in pieces, a NUL or control byte, a pattern that\n"
     "never matches a sound cue, one that matches every cue, one that an earlier\n"
     "pattern already covers, a back reference to a group that holds a closure, and a\n"
     "file with no pattern. Warnings are given only where they hold for certain.\n"
     "Exit status 1 on any error, 0 otherwise (warnings alone: 0).\n"},
    {"test", "FILE [TEXT...|-]", "each chat text through the scanner and FILE's list",
     "Loads FILE as the plug-in does, then hands each TEXT (or each line of standard\n"
     "input, with - or no TEXT) to the plug-in's chat prefix scanner. Prints whether\n"
     "the text passes, the reply its sender gets (\"Too many sounds\", \"Sound name too\n"
     "long\", \"Stop making faces\"), or which pattern banned its sound cue: its\n"
     "expression number, line and text, and any line the plug-in logs meanwhile (such\n"
     "as a pattern that ran out of its match budget). Errors of FILE go to standard\n"
     "error.\n"},
    {"dump", "PATTERN", "the compiled program, as the list command shows it",
     "Compiles PATTERN (as given: the banned file's lines are lower-cased first) and\n"
     "prints the listing of its program, line by line, as the operator's list command\n"
     "shows it. Control bytes of the listing are shown as \\xNN. A pattern that does\n"
     "not compile gives its error and exit status 1.\n"},
    {"match", "PATTERN SUBJECT...", "where PATTERN matches each SUBJECT, with its groups",
     "Compiles PATTERN (as given) and searches each SUBJECT with the engine's\n"
     "vek_re_exec: the whole match and each group, as byte positions (start-end, the\n"
     "end exclusive) and texts. A subject on which the matcher stopped (it ran out of\n"
     "its budget, or met damage) is reported as such. Exit status 1 unless every\n"
     "SUBJECT matched.\n"},
    {"subs", "PATTERN SUBJECT TEMPLATE", "TEMPLATE filled in from the match of PATTERN",
     "Matches PATTERN (as given) against SUBJECT, then fills in TEMPLATE with the\n"
     "engine's vek_re_subs. In TEMPLATE, & is the whole match, $0 too, $1 to $9 the\n"
     "groups (nothing for a group the pattern does not have), $$ a $, and $ before\n"
     "any other character that character; a $ at the very end stands for itself.\n"
     "Every other byte, \\ included, is copied. Exit status 1 when PATTERN does not\n"
     "match or the result does not fit the buffer.\n"
     "\n"
     "  --size N   the output buffer, in bytes, its closing NUL included (default 1024)\n"},
};

const char kUsage[] = "usage: hushwarden-re [--json] COMMAND [--json] ARGS...";

void printHelp() {
    std::printf("%s\n"
                "       hushwarden-re --help | --version | COMMAND --help\n"
                "\n"
                "Reads banned sound-name files and tries patterns exactly as the hushwarden\n"
                "plug-in does: with its own line reader, loader, chat prefix scanner and\n"
                "pattern engine. Run check on the file before the in-chat reload.\n"
                "\n"
                "Commands:\n",
                kUsage);
    for (const Command &c : kCommands) {
        std::string head = std::string(c.name) + " " + c.operands;
        std::printf("  %-29s %s\n", head.c_str(), c.summary);
    }
    std::printf("\n"
                "Options:\n"
                "  --json     one JSON document (JSON lines for test) instead of text\n"
                "  --help     this text; COMMAND --help for a command's\n"
                "  --version  the version\n"
                "  --         ends the options: a PATTERN or TEXT may then start with -\n"
                "\n"
                "Exit status: 0 ok, 1 a finding the command reports as failure (an error in\n"
                "the file, no match, a file that cannot be read), 2 a bad command line.\n"
                "See hushwarden-re(1).\n");
}

void printCommandHelp(const Command &c) {
    std::printf("usage: hushwarden-re %s [--json]%s %s\n\n%s", c.name,
                std::strcmp(c.name, "subs") == 0 ? " [--size N]" : "", c.operands, c.help);
    std::printf("%s  --json     one JSON %s instead of text\n"
                "  --help     this text\n",
                std::strcmp(c.name, "subs") == 0 ? "" : "\n",
                std::strcmp(c.name, "test") == 0 ? "object a text (JSON lines)" : "document");
}

[[noreturn]] void usageError(const std::string &what, const char *command = nullptr) {
    std::fprintf(stderr, "hushwarden-re: %s\n%s\nTry 'hushwarden-re %s--help'.\n",
                 hwtools::printable(what).c_str(), kUsage,
                 command ? (std::string(command) + " ").c_str() : "");
    std::exit(kExitUsage);
}

// ---- The text form ----

std::string bytesOf(const Json &v) { return hwtools::bytesOf(v); }
std::string quoted(const Json &v) { return hwtools::quote(bytesOf(v)); }

void renderRecord(const Json &r, std::string &out) {
    const std::string type = r.at("type");
    if (r.contains("error") && type != "check") {
        return; // said on standard error
    }
    if (type == "check") {
        const std::string file = hwtools::printable(bytesOf(r.at("file")));
        bool quiet = r.value("quiet", false);
        auto where = [](const Json &o) {
            std::string at = std::to_string(o.at("line").get<int>());
            if (o.at("loaderLine") != o.at("line"))
                at += " (loader line " + std::to_string(o.at("loaderLine").get<int>()) + ")";
            return at;
        };
        for (const Json &p : quiet ? Json::array() : r.at("patterns")) {
            out += "expression " + std::to_string(p.at("expression").get<int>());
            out += ", line " + where(p) + ": " + quoted(p.at("text")) + "\n";
        }
        for (const Json &f : r.at("findings")) {
            out += file;
            if (!f.at("line").is_null()) {
                out += ':';
                out += std::to_string(f.at("line").get<int>());
                if (f.at("loaderLine") != f.at("line"))
                    out += ": (loader line " + std::to_string(f.at("loaderLine").get<int>()) + ") ";
            }
            if (f.at("line").is_null() || f.at("loaderLine") == f.at("line"))
                out += ": ";
            out += f.at("error").get<bool>() ? "error: " : "warning: ";
            out += hwtools::printable(bytesOf(f.at("text")));
            out += " [" + f.at("code").get<std::string>() + "]\n";
        }
        if (quiet)
            return;
        auto count = [](int n, const char *what) {
            return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
        };
        out += file + ": " + count(static_cast<int>(r.at("patterns").size()), "pattern");
        out += ", " + count(r.at("errors").get<int>(), "error");
        out += ", " + count(r.at("warnings").get<int>(), "warning");
        if (int silenced = r.at("silenced").get<int>(); silenced > 0)
            out += " (" + std::to_string(silenced) + " silenced)";
        out += "; the compiled list takes " + std::to_string(r.at("bytes").get<std::size_t>()) +
               " bytes\n";
    } else if (type == "test") {
        out += quoted(r.at("text")) + ": ";
        const std::string verdict = r.at("verdict");
        if (verdict == "pass") {
            out += "passes\n";
        } else if (r.contains("expression")) {
            out += "banned by expression " + std::to_string(r.at("expression").get<int>());
            out += ", line " + std::to_string(r.at("line").get<int>());
            out += ": " + quoted(r.at("pattern")) + "\n";
        } else if (r.contains("reason")) {
            out += "refused, the sender is told " + quoted(r.at("reason")) + "\n";
        } else {
            out += "refused\n";
        }
        if (r.contains("logs"))
            for (const Json &l : r.at("logs"))
                out += "  the plug-in logs " + quoted(l) + "\n";
    } else if (type == "dump") {
        for (const Json &line : r.at("lines"))
            out += hwtools::printable(bytesOf(line), true) + "\n";
    } else if (type == "match") {
        for (const Json &s : r.at("subjects")) {
            out += quoted(s.at("subject")) + ": ";
            if (s.contains("stopped")) {
                out += "the matcher stopped: " + hwtools::printable(bytesOf(s.at("stopped")));
            } else if (!s.at("matched").get<bool>()) {
                out += "no match";
            } else {
                bool first = true;
                for (const Json &g : s.at("groups")) {
                    out += first ? "match "
                                 : ", group " + std::to_string(g.at("group").get<int>()) + " ";
                    first = false;
                    out += std::to_string(g.at("start").get<std::size_t>()) + "-" +
                           std::to_string(g.at("end").get<std::size_t>()) + " " +
                           quoted(g.at("text"));
                }
            }
            out += "\n";
        }
    } else if (type == "subs") {
        out += quoted(r.at("result")) + "\n";
    }
}

// ---- Compiling and matching ----

// The groups a program holds (BOT n), in order of their numbers.
std::vector<int> groupsOf(const RegExpDfa &p) {
    bool present[VEK_RE_NGROUPS] = {};
    ReItem it;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr && it.op != END; at += it.length)
        if (it.op == BOT)
            present[it.operand] = true;
    std::vector<int> out;
    for (int n = 1; n < VEK_RE_NGROUPS; ++n)
        if (present[n])
            out.push_back(n);
    return out;
}

// Compiles pattern; on failure says so (stderr for text, the document for JSON).
bool compile(RegExpDfa &dfa, const std::string &pattern, const char *type, hwtools::Sink &sink) {
    if (vek_re_comp(&dfa, pattern.c_str()) == 0)
        return true;
    if (sink.format() == hwtools::Format::JsonLines)
        sink.emit({{"type", type}, {"pattern", hwtools::bytes(pattern)}, {"error", dfa.error}});
    else
        std::fprintf(stderr, "hushwarden-re: %s: %s\n", hwtools::quote(pattern).c_str(), dfa.error);
    return false;
}

Json matchOf(RegExpDfa &dfa, const std::string &subject, RegExpMatches &m) {
    Json s = {{"subject", hwtools::bytes(subject)}};
    dfa.error = nullptr;
    m = RegExpMatches{};
    bool matched = vek_re_exec(&dfa, subject.c_str(), &m) != 0;
    if (dfa.error != nullptr) {
        s["matched"] = false;
        s["stopped"] = dfa.error;
        return s;
    }
    s["matched"] = matched;
    if (!matched)
        return s;
    Json groups = Json::array();
    std::vector<int> numbers = groupsOf(dfa);
    numbers.insert(numbers.begin(), 0);
    for (int n : numbers) {
        if (m.bopat[n] == nullptr || m.eopat[n] == nullptr)
            continue;
        auto start = static_cast<std::size_t>(m.bopat[n] - subject.c_str());
        auto end = static_cast<std::size_t>(m.eopat[n] - subject.c_str());
        std::string text = end > start ? subject.substr(start, end - start) : std::string();
        groups.push_back(
            {{"group", n}, {"start", start}, {"end", end}, {"text", hwtools::bytes(text)}});
    }
    s["groups"] = std::move(groups);
    return s;
}

// ---- The commands ----

struct CheckOptions {
    bool strict = false; // warnings fail too
    bool quiet = false;  // findings only
};

Json lineFields(int loaderLine, int physical) {
    return {{"line", physical == 0 ? Json(nullptr) : Json(physical)},
            {"loaderLine", loaderLine == 0 ? Json(nullptr) : Json(loaderLine)}};
}

int runCheck(const std::string &file, const CheckOptions &options, hwtools::Sink &sink) {
    hwtools::CueShape shape = hwtools::scannerCueShape();
    hwre::BannedList list;
    std::string why;
    if (!list.load(file, why)) {
        std::fprintf(stderr, "hushwarden-re: cannot read %s: %s\n",
                     hwtools::printable(file).c_str(), why.c_str());
        return kExitFinding;
    }
    hwre::CheckReport report = hwre::check(list, shape);
    Json patterns = Json::array();
    for (const hwre::Pattern &p : report.patterns) {
        Json o = {{"expression", p.expression}};
        o.update(lineFields(p.line, p.physical));
        o["text"] = hwtools::bytes(p.text);
        patterns.push_back(std::move(o));
    }
    Json findings = Json::array();
    for (const hwre::Finding &f : report.findings) {
        Json o = lineFields(f.line, f.physical);
        o["error"] = f.error;
        o["code"] = f.code;
        o["text"] = hwtools::bytes(f.text);
        findings.push_back(std::move(o));
    }
    Json r = {{"type", "check"},
              {"file", hwtools::bytes(file)},
              {"patterns", std::move(patterns)},
              {"findings", std::move(findings)},
              {"errors", report.errors},
              {"warnings", report.warnings},
              {"silenced", report.silenced},
              {"bytes", report.bytes}};
    if (options.quiet && sink.format() == hwtools::Format::Text)
        r["quiet"] = true;
    sink.emit(r);
    if (report.errors != 0 || (options.strict && report.warnings != 0))
        return kExitFinding;
    return kExitOk;
}

int runTest(const std::string &file, const std::vector<std::string> &texts, hwtools::Sink &sink) {
    hwre::BannedList list;
    std::string why;
    if (!list.load(file, why)) {
        std::fprintf(stderr, "hushwarden-re: cannot read %s: %s\n",
                     hwtools::printable(file).c_str(), why.c_str());
        return kExitFinding;
    }
    for (const hwre::Finding &f : list.findings()) {
        std::string where = hwtools::printable(file);
        if (f.line != 0) {
            where += ':' + std::to_string(f.physical);
            if (f.physical != f.line)
                where += ": (loader line " + std::to_string(f.line) + ")";
        }
        std::fprintf(stderr, "%s: error: %s [%s]\n", where.c_str(),
                     hwtools::printable(f.text).c_str(), f.code.c_str());
    }
    standin::Host &host = list.host();
    ServerUserPtr sender = host.addUser({"sender", 0, 0, 0, 0, Point{}});
    ServerState server{sender};
    MyState &state = list.state();
    auto one = [&](const std::string &text) {
        // Once as screened, for the verdict, the sender's reply and what the
        // plug-in logs of its own; once more with tracing on, whose trace
        // names the expression that banned the cue.
        host.clearEvents();
        state.debug = 0;
        int32_t refused = checksound(text.c_str(), &server, &state);
        Json r = {{"type", "test"},
                  {"text", hwtools::bytes(text)},
                  {"verdict", refused ? "refuse" : "pass"}};
        Json logs = Json::array();
        for (const standin::Event &e : host.events) {
            if (e.kind == standin::EventKind::UserMessage && !r.contains("reason"))
                r["reason"] = hwtools::bytes(e.text);
            if (e.kind == standin::EventKind::Log)
                logs.push_back(hwtools::bytes(e.text));
        }
        host.clearEvents();
        state.debug = 1;
        checksound(text.c_str(), &server, &state);
        for (const standin::Event &e : host.events) {
            int n = 0;
            if (e.kind == standin::EventKind::Log && !r.contains("expression") &&
                std::sscanf(e.text.c_str(), "expression %d", &n) == 1) {
                r["expression"] = n;
                for (const hwre::Pattern &p : list.patterns())
                    if (p.expression == n) {
                        r["line"] = p.line;
                        r["pattern"] = hwtools::bytes(p.text);
                    }
            }
        }
        if (!logs.empty())
            r["logs"] = std::move(logs);
        host.clearEvents();
        sink.emit(r);
    };
    if (texts.empty() || (texts.size() == 1 && texts[0] == "-")) {
        for (std::string line; std::getline(std::cin, line);)
            one(line);
    } else {
        for (const auto &t : texts)
            one(t);
    }
    return kExitOk;
}

int runDump(const std::string &pattern, hwtools::Sink &sink) {
    RegExpDfa dfa{};
    if (!compile(dfa, pattern, "dump", sink))
        return kExitFinding;
    standin::Host host;
    dfadump(nullptr, dfa.dfa);
    Json lines = Json::array();
    for (const standin::Event &e : host.events)
        if (e.kind == standin::EventKind::Log)
            lines.push_back(hwtools::bytes(e.text));
    sink.emit(
        {{"type", "dump"}, {"pattern", hwtools::bytes(pattern)}, {"lines", std::move(lines)}});
    return kExitOk;
}

int runMatch(const std::string &pattern, const std::vector<std::string> &subjects,
             hwtools::Sink &sink) {
    RegExpDfa dfa{};
    if (!compile(dfa, pattern, "match", sink))
        return kExitFinding;
    Json results = Json::array();
    bool all = true;
    for (const auto &subject : subjects) {
        RegExpMatches m{};
        Json s = matchOf(dfa, subject, m);
        all = all && s.at("matched").get<bool>();
        results.push_back(std::move(s));
    }
    sink.emit({{"type", "match"},
               {"pattern", hwtools::bytes(pattern)},
               {"subjects", std::move(results)}});
    return all ? kExitOk : kExitFinding;
}

int runSubs(const std::string &pattern, const std::string &subject, const std::string &templ,
            std::size_t size, hwtools::Sink &sink) {
    RegExpDfa dfa{};
    if (!compile(dfa, pattern, "subs", sink))
        return kExitFinding;
    RegExpMatches m{};
    Json s = matchOf(dfa, subject, m);
    Json r = {{"type", "subs"},
              {"pattern", hwtools::bytes(pattern)},
              {"subject", hwtools::bytes(subject)},
              {"template", hwtools::bytes(templ)},
              {"size", size}};
    std::string why;
    if (!s.at("matched").get<bool>()) {
        why = s.contains("stopped") ? "the matcher stopped: " + s.at("stopped").get<std::string>()
                                    : "the pattern does not match the subject";
    } else if (templ.empty()) {
        why = "the template is empty";
    } else {
        std::vector<char> buf(size, '\0');
        if (vek_re_subs(templ.c_str(), buf.data(), buf.data() + buf.size(), &m) == 0)
            why = "the result does not fit in " + std::to_string(size) + " bytes";
        else
            r["result"] = hwtools::bytes(buf.data());
    }
    if (!why.empty()) {
        r["error"] = why;
        if (sink.format() == hwtools::Format::JsonLines)
            sink.emit(r);
        else
            std::fprintf(stderr, "hushwarden-re: %s\n", why.c_str());
        return kExitFinding;
    }
    sink.emit(r);
    return kExitOk;
}

} // namespace

int main(int argc, char **argv) {
    enum { kJson = 1000, kHelp, kVersion, kSize, kStrict };
    static const option globalOptions[] = {{"json", no_argument, nullptr, kJson},
                                           {"help", no_argument, nullptr, kHelp},
                                           {"version", no_argument, nullptr, kVersion},
                                           {nullptr, 0, nullptr, 0}};
    bool json = false;
    opterr = 0;
    // Options before the command; '+' stops at the command word.
    for (int opt; (opt = getopt_long(argc, argv, "+:h", globalOptions, nullptr)) != -1;) {
        switch (opt) {
        case kJson: json = true; break;
        case 'h':
        case kHelp: printHelp(); return kExitOk;
        case kVersion:
            std::printf("hushwarden-re (hushwarden) %s\n", hwtools::kVersion);
            return kExitOk;
        default: usageError("unknown option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    if (optind >= argc)
        usageError("no command given (check, test, dump, match or subs)");
    const std::string name = argv[optind];
    const Command *command = nullptr;
    for (const Command &c : kCommands)
        if (name == c.name)
            command = &c;
    if (command == nullptr)
        usageError("unknown command '" + name + "'");

    // The command's own options, up to its first operand or "--".
    static const option commandOptions[] = {
        {"json", no_argument, nullptr, kJson},       {"help", no_argument, nullptr, kHelp},
        {"size", required_argument, nullptr, kSize}, {"strict", no_argument, nullptr, kStrict},
        {"quiet", no_argument, nullptr, 'q'},        {nullptr, 0, nullptr, 0}};
    int subArgc = argc - optind;
    char **subArgv = argv + optind;
    optind = 0; // start afresh on the command's words
    std::size_t size = kDefaultSubsSize;
    CheckOptions checkOptions;
    auto checkOnly = [&](const char *option) {
        if (name != "check")
            usageError(std::string(option) + " is an option of check only", command->name);
    };
    for (int opt; (opt = getopt_long(subArgc, subArgv, "+:hqW:", commandOptions, nullptr)) != -1;) {
        switch (opt) {
        case 'W':
            if (std::strcmp(optarg, "error") != 0)
                usageError("unknown option '-W" + std::string(optarg) + "' (-Werror is --strict)",
                           command->name);
            [[fallthrough]];
        case kStrict:
            checkOnly(opt == 'W' ? "-Werror" : "--strict");
            checkOptions.strict = true;
            break;
        case 'q':
            checkOnly("-q");
            checkOptions.quiet = true;
            break;
        case kJson: json = true; break;
        case 'h':
        case kHelp: printCommandHelp(*command); return kExitOk;
        case kSize: {
            char *end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(optarg, &end, 10);
            if (name != "subs")
                usageError("--size is an option of subs only", command->name);
            if (*optarg == '\0' || *end != '\0' || errno != 0 || n < 1 || n > kMaxSubsSize ||
                optarg[0] == '-')
                usageError("--size needs a number of bytes from 1 to " +
                               std::to_string(kMaxSubsSize) + ", not '" + optarg + "'",
                           command->name);
            size = static_cast<std::size_t>(n);
            break;
        }
        case ':': usageError(std::string(subArgv[optind - 1]) + " needs a value", command->name);
        default:
            usageError("unknown option '" + std::string(subArgv[optind - 1]) + "'", command->name);
        }
    }
    std::vector<std::string> operands(subArgv + optind, subArgv + subArgc);

    hwtools::Sink sink(stdout, json ? hwtools::Format::JsonLines : hwtools::Format::Text,
                       renderRecord);
    auto need = [&](std::size_t least, std::size_t most) {
        if (operands.size() < least)
            usageError(std::string(command->name) + " needs " + command->operands, command->name);
        if (operands.size() > most)
            usageError("too many operands for " + std::string(command->name) + " (" +
                           command->name + " " + command->operands + ")",
                       command->name);
    };
    if (name == "check") {
        need(1, 1);
        return runCheck(operands[0], checkOptions, sink);
    }
    if (name == "test") {
        need(1, static_cast<std::size_t>(-1));
        return runTest(operands[0], {operands.begin() + 1, operands.end()}, sink);
    }
    if (name == "dump") {
        need(1, 1);
        return runDump(operands[0], sink);
    }
    if (name == "match") {
        need(2, static_cast<std::size_t>(-1));
        return runMatch(operands[0], {operands.begin() + 1, operands.end()}, sink);
    }
    need(3, 3);
    return runSubs(operands[0], operands[1], operands[2], size, sink);
}
