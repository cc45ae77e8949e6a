// hushwarden-re: reads banned sound-name files and tries patterns exactly as
// the hushwarden plug-in does, with the plug-in's own line reader, loader,
// chat prefix scanner and pattern engine, inside the stand-in host. This file
// holds the command line: the table of commands, the table of options, and
// the dispatch.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/locate.h"
#include "tools/re_check.h"
#include "tools/re_cli.h"
#include "tools/re_diff.h"
#include "tools/sink.h"

namespace {

using hwre::Options;

using Run = int (*)(const std::vector<std::string> &, const Options &, hwtools::Sink &);

// Turns the command line into one call of a command's run function, driven by two constant tables,
// one of commands and one of options. main reads the words in two passes, first the options before
// the command word, then the command's own words, and both passes fill the same Given through
// applyOption. The operands left over are checked against the command's row before it runs. The
// help texts draw on the command table too. A usage error ends the process at once; otherwise the
// run function's result becomes the exit status.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

// Names are also compared as text in printCommandHelp, checkOperands and the commands field of the
// option rows, so a renamed command must change there too. The text fields are read without a null
// check, which is why an absent text is "" and not nullptr.
struct Command {
    const char *name;
    const char *options; // its own options in the usage line, or ""
    const char *operands;
    const char *summary;
    const char *help;        // the rest of its --help
    const char *optionsHelp; // a line for each of its own options, or ""
    std::size_t least;       // operands
    // kAny is the greatest size_t, so no operand count can exceed it and the command has no upper
    // limit.
    std::size_t most;
    Run run;
};

// The order here is the order in printHelp. Each help, and each optionsHelp that is not empty,
// ends in a newline of its own, because the printers add none after the options and only a blank
// line after the help.
const Command kCommands[] = {
    {"check", "[--strict|-Werror] [-q] [--list] [--cost]", "FILE|-",
     "read FILE as the plug-in does: its findings, then a one-line verdict",
     "Reads FILE (- for standard input) with the plug-in's own line reader and loader:\n"
     "the same line numbers (pieces of lines longer than 510 characters included), the\n"
     "same lower-casing and the same error texts. Prints each finding as\n"
     "FILE:LINE:COL: error: TEXT [CODE] or FILE:LINE:COL: warning: TEXT [CODE], as\n"
     "compilers do (the column counts bytes from 1; a compile error shows the pattern\n"
     "and a caret under the column), with the loader's number after it where it differs\n"
     "from the file's own line, then one line: FILE: banned list passed (or failed),\n"
     "N patterns, N errors, N warnings. The output holds nothing that changes from run\n"
     "to run. Warnings are given only where they hold for certain. A comment line\n"
     "\"# hushwarden-re: allow CODE...\" silences those warnings on the line after it\n"
     "(on line 1: the file's own too). Exit status 1 on any error, and with --strict\n"
     "on any warning left; 0 otherwise.\n",
     "  --strict, -Werror  every warning is a failure too (exit status 1)\n"
     "  -q, --quiet        the findings only, without the verdict line\n"
     "  --list             each accepted pattern, with its expression number and line\n"
     "  --cost             the list's cost: the patterns the automaton holds, those the\n"
     "                     index decides alone, those matched one by one and why, the\n"
     "                     memory held, and the time of a cue's lookup over cues of the\n"
     "                     file's own worst shapes (timings differ from run to run)\n",
     1, 1, hwre::runCheck},
    {"test", "[--expect banned|passed | --cases CASES | --corpus CHAT... [--show N|all]]",
     "FILE [TEXT...|-]", "each chat text through the scanner and FILE's list",
     "Loads FILE as the plug-in does, then hands each TEXT (or each line of standard\n"
     "input, with - or no TEXT) to the plug-in's chat prefix scanner. Prints whether\n"
     "the text is passed, the reply its sender gets (\"Too many sounds\", \"Sound name too\n"
     "long\", \"Stop making faces\"), or which pattern banned its sound cue: its\n"
     "expression number, line and text, a pattern that ran out of its match budget\n"
     "(every time a cue meets it), and any line the plug-in logs meanwhile. Errors\n"
     "of FILE go to standard error. Exit status 1 when FILE has errors or a verdict\n"
     "differs from the expected one.\n",
     "  --expect VERDICT   every TEXT's expected verdict: banned (the text is refused)\n"
     "                     or passed\n"
     "  --cases CASES      texts and their expected verdicts from the file CASES, a line\n"
     "                     each: TEXT -> banned or TEXT -> passed ('#' lines and empty\n"
     "                     lines skipped)\n"
     "  --corpus CHAT      screens each message of the chat log CHAT (- for standard\n"
     "                     input; plain text, a message a line, or hushwarden-host --json\n"
     "                     records) and reports what each pattern bans, what the scanner\n"
     "                     refuses, what passes and the patterns that ban nothing; given\n"
     "                     more than once, each log in turn, counted together\n"
     "  --show N|all       with --corpus, the first N messages of each row (default 3)\n",
     1, kAny, hwre::runTest},
    {"diff", "--corpus CHAT... [--show N|all]", "OLD NEW",
     "which chat messages change verdict when NEW's list replaces OLD's",
     "Screens each message of the chat log CHAT (as test --corpus reads it) with the\n"
     "plug-in's scanner and the list loaded from OLD, then from NEW, and reports the\n"
     "messages whose verdict changes, grouped by what decides them: banned now by\n"
     "NEW's pattern where OLD's list passed them, passed now where OLD's pattern\n"
     "banned them, and banned by another pattern than before (the same pattern text\n"
     "wherever it stands counts as the same), each group with its count and its\n"
     "first messages. Errors of OLD and NEW go to standard error. A chat log of -\n"
     "(standard input) is held in memory for the second screening. Exit status, as\n"
     "diff(1): 0 when no message changes verdict, 1 when some do, 2 on trouble (a\n"
     "bad command line, a file that cannot be read).\n",
     "  --corpus CHAT      the chat log (- for standard input); given more than once,\n"
     "                     each log in turn\n"
     "  --show N|all       the first N messages of each group (default 3), or all\n",
     2, 2, hwre::runDiff},
    {"dump", "", "PATTERN", "the compiled program, as the list command shows it",
     "Compiles PATTERN (as given: the banned file's lines are lower-cased first) and\n"
     "prints the listing of its program, line by line, as the operator's list command\n"
     "shows it. Control bytes of the listing are shown as \\xNN. A pattern that does\n"
     "not compile gives its error and exit status 1.\n",
     "", 1, 1, hwre::runDump},
    {"match", "", "PATTERN SUBJECT...", "where PATTERN matches each SUBJECT, with its groups",
     "Compiles PATTERN (as given) and searches each SUBJECT with the engine's\n"
     "vek_re_exec: the whole match and each group, as byte positions (start-end, the\n"
     "end exclusive) and texts. A subject on which the matcher stopped (it ran out of\n"
     "its budget, or met damage) is reported as such. Exit status 1 unless every\n"
     "SUBJECT matched.\n",
     "", 2, kAny, hwre::runMatch},
    {"subs", "[--size N]", "PATTERN SUBJECT TEMPLATE",
     "TEMPLATE filled in from the match of PATTERN",
     "Matches PATTERN (as given) against SUBJECT, then fills in TEMPLATE with the\n"
     "engine's vek_re_subs. In TEMPLATE, & is the whole match, $0 too, $1 to $9 the\n"
     "groups (nothing for a group the pattern does not have), $$ a $, and $ before\n"
     "any other character that character; a $ at the very end stands for itself.\n"
     "Every other byte, \\ included, is copied. Exit status 1 when PATTERN does not\n"
     "match or the result does not fit the buffer.\n",
     "  --size N           the output buffer, in bytes, its closing NUL included\n"
     "                     (default 1024)\n",
     3, 3, hwre::runSubs},
};

const char kUsage[] = "usage: hushwarden-re [--json] [--color=WHEN] COMMAND [OPTIONS] ARGS...";

// For dump, which has no options of its own, this gives "dump PATTERN"; for subs it gives "subs
// [--size N] PATTERN SUBJECT TEMPLATE".
std::string usageOf(const Command &c) {
    std::string u = c.name;
    // Without this test a command with no options would show two spaces before its operands.
    if (*c.options != '\0')
        u += std::string(" ") + c.options;
    return u + " " + c.operands;
}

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
    // The usage on a line of its own, the summary under it: no column to overrun.
    for (const Command &c : kCommands)
        std::printf("  %s\n      %s\n", usageOf(c).c_str(), c.summary);
    std::printf("\n"
                "Options (anywhere before --):\n"
                "  --json          one JSON document (JSON lines for test) instead of text\n"
                "  --color=WHEN    colour the text: never, always, or auto (the default: on a\n"
                "                  terminal only)\n"
                "  --help          this text; COMMAND --help for a command's\n"
                "  --version       the version\n"
                "  --              ends the options: a PATTERN or TEXT may then start with -\n"
                "\n"
                "Options of one command:\n");
    // Commands with an empty optionsHelp, such as dump and match, are skipped so that no bare
    // heading is printed for them.
    for (const Command &c : kCommands) {
        if (*c.optionsHelp == '\0')
            continue;
        std::printf(" %s:\n%s", c.name, c.optionsHelp);
    }
    std::printf("\n"
                "Exit status: 0 ok, 1 a finding the command reports as failure (an error in\n"
                "the file, a warning with --strict, a verdict that differs from the expected\n"
                "one, no match, a file that cannot be read), 2 a bad command line; diff as\n"
                "diff(1): 0 no message changes verdict, 1 some do, 2 trouble.\n"
                "See hushwarden-re(1).\n");
}

void printCommandHelp(const Command &c) {
    // The first %s after --json is a space only when the command has options, which keeps the
    // usage line evenly spaced either way.
    std::printf("usage: hushwarden-re %s [--json]%s%s %s\n\n%s\n", c.name,
                *c.options != '\0' ? " " : "", c.options, c.operands, c.help);
    // An empty optionsHelp prints nothing, so the common options then follow the help text
    // directly.
    std::printf("%s  --json             one JSON %s instead of text\n"
                "  --color=WHEN       never, always, or auto (on a terminal only)\n"
                "  --help             this text\n",
                c.optionsHelp,
                std::strcmp(c.name, "test") == 0 ? "object a text (JSON lines)" : "document");
    // Only check reports findings with codes. The list is read from findingCodes, so a code added
    // there shows up here without a change to this text.
    if (std::strcmp(c.name, "check") == 0) {
        std::printf("\nCodes of the findings:\n");
        for (const hwre::FindingCode &f : hwre::findingCodes())
            std::printf("  %-15s %s\n", f.code, f.when);
    }
}

// Never returns, and functions such as verdictOf and colorOf rely on that: they end in this call
// with no return after it. The text goes through printable because it often quotes the user's own
// words. With a command given, the closing hint names that command's help instead of the general
// one.
[[noreturn]] void usageError(const std::string &what, const Command *command = nullptr) {
    // The temporary string behind the last argument lives until the whole fprintf call is done, so
    // its c_str stays valid while it is printed.
    std::fprintf(stderr, "hushwarden-re: %s\n%s\nTry 'hushwarden-re %s--help'.\n",
                 hwtools::printable(what).c_str(), kUsage,
                 command ? (std::string(command->name) + " ").c_str() : "");
    std::exit(hwre::kExitUsage);
}

// ---- Options: a row each, with the commands that take it ----

enum class Color { Auto, Never, Always };

// One object serves both passes in main, so a --json or --color given before the command word
// still holds after it. The color stays a wish here until main settles it with colorWanted.
struct Given {
    Options options;
    Color color = Color::Auto;
    bool help = false;
    bool version = false;
};

using Apply = void (*)(Given &, const char *value, const Command *);

// One row feeds three places: longOptions hands name, hasArg and key to getopt, rowOf finds the
// row again by key, and takes reads commands. Apply gets a null value for an option without one,
// so only handlers of options with a required value may use it unchecked.
struct OptionRow {
    const char *name;
    int hasArg;
    int key;              // a short letter, or a number above 255
    const char *commands; // the commands that take it, or nullptr for every one
    Apply apply;
};

// Accepts a whole decimal number from 1 to kMaxSubsSize. The end pointer must reach the closing
// NUL, so "12x" is refused. The sign is tested apart because strtoull accepts a minus and wraps
// the result around.
std::size_t sizeOf(const char *value, const Command *command) {
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old value left here would make a
    // good number look bad.
    errno = 0;
    unsigned long long n = std::strtoull(value, &end, 10);
    if (*value == '\0' || *end != '\0' || errno != 0 || n < 1 || n > hwre::kMaxSubsSize ||
        value[0] == '-')
        usageError("--size needs a number of bytes from 1 to " +
                       std::to_string(hwre::kMaxSubsSize) + ", not '" + value + "'",
                   command);
    return static_cast<std::size_t>(n);
}

// Unlike sizeOf this takes 0 as well. The word "all" is tested first, since the number parser
// would refuse it.
std::size_t shownOf(const char *value, const Command *command) {
    if (std::strcmp(value, "all") == 0)
        return hwre::kShowAll;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(value, &end, 10);
    // The same tests as in sizeOf, with a fixed upper limit: 1000000 passes and 1000001 is a usage
    // error.
    if (*value == '\0' || *end != '\0' || errno != 0 || value[0] == '-' || n > 1000000)
        usageError("--show needs a number of messages or all, not '" + std::string(value) + "'",
                   command);
    return static_cast<std::size_t>(n);
}

// The verdict words; "refused"/"refuse" and "pass" as older files wrote them.
std::string verdictOf(const char *value, const Command *command) {
    // Every accepted spelling is reduced to one of two words, so "refuse" is stored as "banned"
    // and "pass" as "passed". The result is never empty, which lets checkOperands read an empty
    // expect as the option not given.
    const std::string v = value;
    if (v == "banned" || v == "refused" || v == "refuse")
        return "banned";
    if (v == "passed" || v == "pass")
        return "passed";
    usageError("--expect needs banned or passed, not '" + v + "'", command);
}

// The value is optional, and a bare --color arrives as null and means always. getopt takes an
// optional value only when it is joined with "=", so in "--color never" the second word is not the
// value but an ordinary word of the command line.
Color colorOf(const char *value, const Command *command) {
    const std::string v = value == nullptr ? "always" : value;
    if (v == "never")
        return Color::Never;
    if (v == "always")
        return Color::Always;
    if (v == "auto")
        return Color::Auto;
    usageError("--color needs never, always or auto, not '" + v + "'", command);
}

// Starting at 1000 keeps these keys clear of every character getopt can return, the short letters
// as well as ':' and '?'. applyOption also relies on it, as it takes a key below 256 for a short
// letter.
enum : int {
    kJson = 1000,
    kHelp,
    kVersion,
    kSize,
    kStrict,
    kExpect,
    kCases,
    kCorpus,
    kShow,
    kList,
    kCost,
    kColor
};

// A row whose key is a letter also needs that letter in the shorts string in main, or only the
// long form works. The two spellings of color share a key and must keep the same handler, because
// rowOf finds only the first. Repeating an option replaces its earlier value, except --corpus,
// which adds to the list in the order given.
const OptionRow kOptionRows[] = {
    {"json", no_argument, kJson, nullptr,
     [](Given &g, const char *, const Command *) { g.options.json = true; }},
    {"color", optional_argument, kColor, nullptr,
     [](Given &g, const char *v, const Command *c) { g.color = colorOf(v, c); }},
    {"colour", optional_argument, kColor, nullptr,
     [](Given &g, const char *v, const Command *c) { g.color = colorOf(v, c); }},
    {"help", no_argument, 'h', nullptr,
     [](Given &g, const char *, const Command *) { g.help = true; }},
    {"version", no_argument, kVersion, nullptr,
     [](Given &g, const char *, const Command *) { g.version = true; }},
    {"strict", no_argument, kStrict, "check",
     [](Given &g, const char *, const Command *) { g.options.strict = true; }},
    {"quiet", no_argument, 'q', "check",
     [](Given &g, const char *, const Command *) { g.options.quiet = true; }},
    {"list", no_argument, kList, "check",
     [](Given &g, const char *, const Command *) { g.options.list = true; }},
    {"cost", no_argument, kCost, "check",
     [](Given &g, const char *, const Command *) { g.options.cost = true; }},
    {"expect", required_argument, kExpect, "test",
     [](Given &g, const char *v, const Command *c) { g.options.expect = verdictOf(v, c); }},
    {"cases", required_argument, kCases, "test",
     [](Given &g, const char *v, const Command *) { g.options.cases = v; }},
    {"corpus", required_argument, kCorpus, "test diff",
     [](Given &g, const char *v, const Command *) { g.options.corpus.emplace_back(v); }},
    {"show", required_argument, kShow, "test diff",
     [](Given &g, const char *v, const Command *c) { g.options.show = shownOf(v, c); }},
    {"size", required_argument, kSize, "subs",
     [](Given &g, const char *v, const Command *c) { g.options.size = sizeOf(v, c); }},
};

// Gives the first row with this key, or null. The '?' that getopt returns for an unknown option is
// in no row, so it ends as null and applyOption reports it.
const OptionRow *rowOf(int key) {
    for (const OptionRow &row : kOptionRows)
        if (row.key == key)
            return &row;
    return nullptr;
}

// The entries point at the literal names in kOptionRows, and getopt reads them through data(), so
// the vector must outlive both loops in main. The flag pointer is null in each entry, which makes
// getopt_long return the key itself.
std::vector<option> longOptions() {
    std::vector<option> out;
    for (const OptionRow &row : kOptionRows)
        out.push_back({row.name, row.hasArg, nullptr, row.key});
    // getopt_long gets no count and stops at this all-zero entry; without it the scan would run
    // past the end.
    out.push_back({nullptr, 0, nullptr, 0});
    return out;
}

// A row without commands is taken everywhere, also before the command word. A row that names
// commands is refused while command is null, so "--strict check FILE" is a usage error and "check
// --strict FILE" is not.
bool takes(const OptionRow &row, const Command *command) {
    if (row.commands == nullptr)
        return true;
    if (command == nullptr)
        return false;
    // Spaces around both the list and the name make only whole words match: " test diff " contains
    // " diff " but would not contain " dif ".
    std::string list = std::string(" ") + row.commands + " ";
    return list.find(std::string(" ") + command->name + " ") != std::string::npos;
}

// "test diff" as "test and diff".
std::string commandsText(const char *commands) {
    std::string out = commands;
    // The search resumes 5 characters on, past the inserted " and ", whose own spaces would
    // otherwise be found and replaced without end. For "test diff" the space is at 4 and the next
    // search starts at 9, on the "d" of "diff".
    for (std::size_t at = out.find(' '); at != std::string::npos; at = out.find(' ', at + 5))
        out.replace(at, 1, " and ");
    return out;
}

// One option as getopt gave it: checked against the command, then applied.
void applyOption(int key, char **argv, Given &g, const Command *command) {
    // optind counts within the array that getopt was given, so the caller must pass that same
    // array here: argv in the first pass, subArgv in the second.
    const char *word = argv[optind - 1];
    if (key == ':')
        usageError(std::string(word) + " needs a value", command);
    // W has no row of its own. Its only accepted value is "error", as in -Werror, and the key is
    // then switched to kStrict so that the command check and the handler are those of --strict.
    if (key == 'W') {
        if (std::strcmp(optarg, "error") != 0)
            usageError("unknown option '-W" + std::string(optarg) + "' (-Werror is --strict)",
                       command);
        key = kStrict;
    }
    // Must come after the switch from W to kStrict, as W itself would be taken for an unknown
    // option.
    const OptionRow *row = rowOf(key);
    if (row == nullptr)
        usageError("unknown option '" + std::string(word) + "'", command);
    // The name used in the message: -Werror if it was typed so, a dash and the letter for a row
    // with a short key, and the long name otherwise. Thus --quiet given to test is reported as -q.
    const std::string said = key == kStrict && std::strcmp(word, "-Werror") == 0 ? "-Werror"
                             : row->key < 256 ? std::string("-") + static_cast<char>(row->key)
                                              : "--" + std::string(row->name);
    // takes accepts each row whose commands is null, so commandsText never receives a null pointer
    // here. Before the command word the message adds where the option belongs.
    if (!takes(*row, command))
        usageError(said + " is an option of " + commandsText(row->commands) + " only" +
                       (command == nullptr ? " (after the command)" : ""),
                   command);
    row->apply(g, optarg, command);
}

// Only the full name matches; a shortened one such as "dif" gives null, which main turns into a
// usage error.
const Command *commandOf(const std::string &name) {
    for (const Command &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Checks what getopt cannot: the number of operands and which options go together. Each problem
// ends the process, so the first one in this order is the one reported; a bare diff is told of the
// missing chat log before its missing files.
void checkOperands(const Command &c, const Options &o, std::size_t count) {
    bool test = std::strcmp(c.name, "test") == 0;
    if (std::strcmp(c.name, "diff") == 0 && o.corpus.empty())
        usageError("diff needs a chat log: --corpus CHAT", &c);
    // With --cases or --corpus the texts come from those files, so test then takes FILE alone.
    // "test --cases CASES FILE hello" has 2 operands against a limit of 1 and is refused.
    std::size_t most = test && (!o.cases.empty() || !o.corpus.empty()) ? 1 : c.most;
    if (count < c.least)
        usageError(std::string(c.name) + " needs " + c.operands, &c);
    if (count > most)
        usageError("too many operands for " + std::string(c.name) + " (" + c.name + " " +
                       c.operands + ")",
                   &c);
    // The rules below concern options that test alone takes or may leave out; diff may use --show
    // freely, as it has a corpus by this point.
    if (!test)
        return;
    if (!o.corpus.empty() && (!o.cases.empty() || !o.expect.empty()))
        usageError("--corpus goes without --cases and --expect", &c);
    if (!o.cases.empty() && !o.expect.empty())
        usageError("--cases holds its own verdicts: it goes without --expect", &c);
    if (o.show != hwre::kDefaultShown && o.corpus.empty())
        usageError("--show goes with --corpus", &c);
}

// NO_COLOR counts as soon as it exists, even when empty, but it is looked at for auto only:
// --color=always wins over it, and also over output that is not a terminal.
bool colorWanted(Color color) {
    if (color == Color::Auto)
        return isatty(STDOUT_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr;
    return color == Color::Always;
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<option> options = longOptions();
    // The leading ':' makes getopt return ':' for a missing value, which applyOption tells apart
    // from an unknown option. "W:" takes a value, so -Werror arrives as W with "error".
    const char *const shorts = ":hqW:";
    Given given;
    // Keeps getopt from printing its own messages, since applyOption reports the same problems
    // through usageError.
    opterr = 0;
    // Options before the command; '+' stops at the command word.
    for (int key; (key = getopt_long(argc, argv, std::string("+").append(shorts).c_str(),
                                     options.data(), nullptr)) != -1;)
        applyOption(key, argv, given, nullptr);
    // Looked at only after the whole first pass, so a bad option before the command word is
    // reported even beside --help. Help and version come before the check for a command because
    // neither needs one.
    if (given.help) {
        printHelp();
        return hwre::kExitOk;
    }
    if (given.version) {
        std::printf("hushwarden-re (hushwarden) %s\n", hwtools::kVersion);
        return hwre::kExitOk;
    }
    if (optind >= argc)
        usageError("no command given (check, test, diff, dump, match or subs)");
    // The first pass stopped at this word, so optind is its index.
    const Command *command = commandOf(argv[optind]);
    if (command == nullptr)
        usageError("unknown command '" + std::string(argv[optind]) + "'");

    // The command's options, anywhere among its operands up to "--".
    int subArgc = argc - optind;
    char **subArgv = argv + optind;
    // In the GNU getopt a 0 here, rather than 1, also resets its inner state, including the '+'
    // mode of the first pass. Scanning then starts at subArgv[1], as the command word stands where
    // a program name would.
    optind = 0; // start afresh on the command's words
    for (int key; (key = getopt_long(subArgc, subArgv, shorts, options.data(), nullptr)) != -1;)
        applyOption(key, subArgv, given, command);
    // Comes before checkOperands, so "check --help" works without a FILE.
    if (given.help) {
        printCommandHelp(*command);
        return hwre::kExitOk;
    }
    // Without '+' getopt moves the operands behind the options as it goes. "check FILE --list"
    // becomes "check --list FILE" with optind at 2, which leaves FILE as the one operand.
    std::vector<std::string> operands(subArgv + optind, subArgv + subArgc);
    checkOperands(*command, given.options, operands.size());
    // Settled only now, when both passes are done and a later --color has replaced an earlier one.
    given.options.color = colorWanted(given.color);
    hwtools::Sink sink(stdout,
                       given.options.json ? hwtools::Format::JsonLines : hwtools::Format::Text,
                       hwre::renderRecord);
    return command->run(operands, given.options, sink);
}
