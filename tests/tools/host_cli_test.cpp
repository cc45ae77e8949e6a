// hushwarden-host as a user runs it: bad script lines, bad command lines,
// --json output, file changes on a private copy, standard input and the prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standin/standin.h"
#include "tests/tools/run_program.h"
#include "tools/sink.h"

namespace fs = std::filesystem;
using hwtest::readFile;
using hwtest::Result;
using hwtest::splitLines;
using hwtest::TempDir;

namespace {

// The three paths arrive as string macros set at build time, so the tests drive the program and
// plug-in of this build, not copies found elsewhere. kSource also serves as working folder and
// path prefix for the example sessions.
const std::string kHost = HUSHWARDEN_HOST;
const std::string kPlugin = HUSHWARDEN_SO;
const std::string kSource = HUSHWARDEN_SOURCE_DIR;

// Runs hushwarden-host (or program) with args, feeding input on standard
// input, in cwd, with extra environment entries NAME=VALUE.
Result run(const std::vector<std::string> &args, const std::string &input = "",
           const fs::path &cwd = {}, const std::vector<std::string> &env = {},
           const fs::path &program = kHost) {
    // The program comes last here, with kHost as its default, because only the installed-copy test
    // runs another binary; runProgram wants it first.
    return hwtest::runProgram(program, args, input, cwd, env);
}

using hwtools::Json;

// Each line of out as a JSON object; every line must be pure ASCII.
std::vector<Json> parseJsonLines(const std::string &out) {
    // A line that is no JSON object is reported and left out, so callers index into objects only.
    // Check the size before using an index, since a skipped line shifts those after it.
    std::vector<Json> objects;
    int n = 0;
    for (const auto &line : splitLines(out)) {
        ++n;
        // Taking the byte as unsigned char makes the failure message show 233 for 0xE9 where plain
        // char is signed. The range 0x20 to 0x7E also refuses raw control bytes and DEL.
        for (unsigned char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "line " << n << " holds byte " << int(c);
        // With exceptions turned off by the last argument, malformed text yields a discarded value
        // that is no object. One broken line then fails an expectation and the remaining lines are
        // still read.
        Json v = Json::parse(line, nullptr, false);
        EXPECT_TRUE(v.is_object()) << "line " << n << " is no JSON object:\n" << line;
        if (v.is_object())
            objects.push_back(std::move(v));
    }
    return objects;
}

// A missing or non-string field gives a marker such as "<missing type>", so the comparison in the
// test fails and names the key. The contains check must come first, as indexing a const object
// with an absent key is undefined. bytesOf gives the raw bytes back, which lets tests compare
// against literals holding bytes such as 0xC3.
std::string str(const Json &o, const char *key) {
    return o.contains(key) && o[key].is_string() ? hwtools::bytesOf(o[key])
                                                 : "<missing " + std::string(key) + ">";
}

// ---- Bad script lines ----

TEST(Script, EachBadLineIsNamedWithItsFileAndLine) {
    // line is the 1-based number the error must carry, and says is a fragment that must occur
    // somewhere in the error output.
    struct Case {
        std::string script;
        int line;
        std::string says;
    };
    const std::string a = "user a\n";
    const Case cases[] = {
        {"alice talk hi\n", 1, "unknown user 'alice'"},
        {"# comment\n\n  user a\na Talk hi\n", 4, "unknown code 'Talk'"},
        {a + "a\n", 2, "missing the message code after 'a'"},
        {a + "a uLoc 1\n", 2, "uLoc: missing H (uLoc V H)"},
        {a + "a uLoc 1 2 3\n", 2, "uLoc: unexpected argument '3'"},
        {a + "a usrF x\n", 2, "usrF: bad number 'x' for FACE"},
        {a + "a usrF 12x\n", 2, "bad number '12x'"},
        {a + "a usrC 40000\n", 2, "COLOR 40000 is out of range -32768 to 32767"},
        {a + "a usrD 1 2\n", 2, "usrD: missing NPROPS"},
        {a + "a usrP 99999999999\n", 2, "NPROPS 99999999999 is out of range"},
        {a + "a mPrp 1 2\n", 2, "mPrp: missing H"},
        {a + "a nPrp 1 -1 0 0\n", 2, "CRC -1 is out of range 0 to 4294967295"},
        {a + "a draw\n", 2, "draw: missing the drawing"},
        {a + "a draw circle\n", 2, "unknown drawing 'circle'"},
        {a + "a draw path 1\n", 2, "draw path: missing NPTS"},
        {a + "a draw ellipse 1 2\n", 2, "draw ellipse: unexpected argument '2'"},
        {a + "a draw shape 1\n", 2, "draw shape: unexpected argument '1'"},
        {a + "a draw 70000\n", 2, "N 70000 is out of range"},
        {a + "a whis\n", 2, "whis: missing TARGET"},
        {a + "a xwis bob hi\n", 2, "xwis: unknown user 'bob'"},
        {a + "a raw\n", 2, "raw: missing CODE"},
        {a + "a raw tal 00\n", 2, "the code 'tal' is not four characters"},
        {a + "a raw talk 0g\n", 2, "raw: bad hex '0g'"},
        {a + "a raw talk 00 123\n", 2, "'123' has an odd number of hex digits"},
        {"user\n", 1, "user: missing NAME"},
        {a + "user a\n", 2, "'a' is already declared on line 1"},
        {"user user\n", 1, "'user' is a directive word"},
        {"user abcdefghijklmnopqrstuvwxyz012345\n", 1, "longer than 31 characters"},
        {"user a flag=1\n", 1, "unknown attribute 'flag=1'"},
        {"user a face=1 face=2\n", 1, "face is given twice"},
        {"user a pos=1\n", 1, "pos needs V,H, not '1'"},
        {"user a pos=1,x\n", 1, "bad number 'x' for pos H"},
        {"user a flags=-1\n", 1, "flags -1 is out of range 0 to 65535"},
        {"write\n", 1, "write: missing FILE"},
        {"write /etc/x y\n", 1, "'/etc/x' is not a relative path"},
        {"append a/../../x y\n", 1, "'a/../../x' leaves the script's folder"},
        {"append dir/ y\n", 1, "'dir/' is not a file name"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        fs::path script = dir.file("bad.session", c.script);
        Result r = run({"--plugin", kPlugin, script.string()});
        std::string where = script.string() + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.status, 1) << c.script;
        // rfind with start 0 can match only at the very beginning, so this is a "starts with"
        // check. It pins the file name and line number together, while the next check looks for
        // the reason anywhere.
        EXPECT_EQ(r.err.rfind(where, 0), 0u) << c.script << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.script << "\n" << r.err;
        // Even the line that reports loading the plug-in is absent, so the whole script has to be
        // checked before the session starts.
        EXPECT_EQ(r.out, "") << "nothing runs when a line is bad: " << c.script;
    }
}

TEST(Script, EveryBadLineIsReportedAndTheGoodOnesAreKept) {
    TempDir dir;
    fs::path script = dir.file("s", "user a\na talk fine\nb talk x\na uLoc 1\na usrF 2\n");
    Result r = run({"--plugin", kPlugin, script.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(splitLines(r.err),
              (std::vector<std::string>{script.string() +
                                            ":3: unknown user 'b' (declare it first: user b)",
                                        script.string() + ":4: uLoc: missing H (uLoc V H)"}));
}

TEST(Script, StandardInputIsAScriptNamedStdin) {
    Result good = run({"--plugin", kPlugin, "-"}, "user a\na talk hi\n");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("2: a talk \"hi\" -> pass\n"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("messages 1, passed 1, dropped 0\n"), std::string::npos);

    Result bad = run({"--plugin", kPlugin, "-"}, "user a\n\na talk\r\na wave\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("<stdin>:4: unknown code 'wave'", 0), 0u) << bad.err;
}

// ---- The command line ----

TEST(CommandLine, UsageErrorsExitWithTwo) {
    // In order: no script, an option but no script, an unknown option, two scripts, an option
    // whose value is missing, and an option with an empty value.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--json"},
        {"--frobnicate", "x.session"},
        {"a.session", "b.session"},
        {"x.session", "--plugin"},
        {"--plugin=", "x.session"},
    };
    for (const auto &args : cases) {
        Result r = run(args);
        // Status 2 is kept for a wrong command line; a script or plug-in that fails gives 1 in the
        // other tests, so callers can tell the two apart.
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.err.rfind("hushwarden-host: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: hushwarden-host"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for is a normal result: the same usage text goes to standard output with
    // status 0, not to standard error.
    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: hushwarden-host [--plugin PATH] [--json] SCRIPT|-", 0), 0u);
}

TEST(CommandLine, AScriptOrPluginThatCannotBeUsedIsSaidClearly) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    TempDir dir;
    // A well-formed script, so in the two plug-in cases nothing but the plug-in can make the run
    // fail.
    std::string script = dir.file("s", "user a\na talk hi\n").string();
    // Each case stops at a later stage: reading the script, loading the library, then finding its
    // entry points. The last library loads but lacks shutdownServerPlugin, which must be noticed
    // before any output is written.
    const Case cases[] = {
        {{"--plugin", kPlugin, (dir.path / "none.session").string()},
         "hushwarden-host: cannot read " + (dir.path / "none.session").string() +
             ": No such file or directory"},
        {{"--plugin", (dir.path / "none.so").string(), script},
         "hushwarden-host: cannot load the plug-in: " + (dir.path / "none.so").string()},
        {{"--plugin", PARTIAL_PLUGIN, script}, "missing entry point shutdownServerPlugin"},
    };
    for (const auto &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLine, VersionComesFromTheProject) {
    Result r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // The version macro must expand to a string literal, because it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(r.out, "hushwarden-host (hushwarden) " HUSHWARDEN_PROJECT_VERSION "\n");
}

TEST(CommandLine, ADirectoryIsNoScript) {
    TempDir dir;
    // On Linux a directory can be opened for reading and only the read itself fails. Without a
    // check of its own it could pass for an empty script and give an empty but successful session.
    Result r = run({"--plugin", kPlugin, dir.path.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hushwarden-host: cannot read " + dir.path.string() + ": it is a directory\n");
    EXPECT_EQ(r.out, "") << "no session runs";
}

TEST(CommandLine, BytesOfTheScriptAreEscapedInMessages) {
    TempDir dir;
    // The name holds an escape sequence that clears a terminal and a byte that is not valid UTF-8;
    // the number is a bell character. The messages must show them as visible text such as \x1b,
    // both where the name is quoted and where the declaration is suggested.
    std::string script = dir.file("s", "user a\n\x1b[2J\xff talk hi\na usrF \x07\n").string();
    Result r = run({"--plugin", kPlugin, script});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        splitLines(r.err),
        (std::vector<std::string>{
            script + ":2: unknown user '\\x1b[2J\\xff' (declare it first: user \\x1b[2J\\xff)",
            script + ":3: usrF: bad number '\\x07' for FACE (usrF FACE)"}));
}

// The plug-in an installed tool finds: BINDIR/../LIBDIR/hushwarden/hushwarden.so.
TEST(CommandLine, TheDefaultPluginIsFoundBesideTheProgram) {
    // Builds a small installation tree holding only the program at first, so the default lookup
    // has to start from the program's own place.
    TempDir prefix;
    fs::create_directories(prefix.path / "bin");
    fs::path installedHost = prefix.path / "bin" / "hushwarden-host";
    fs::copy_file(kHost, installedHost);
    std::string script = prefix.file("s", "user a\n").string();

    Result none = run({"--json", script}, "", {}, {}, installedHost);
    EXPECT_EQ(none.status, 1);
    // The path goes up from bin with "..", and the message shows it resolved. lexically_normal
    // works on the text alone, which matters because the target does not exist yet: "p/bin/../lib"
    // becomes "p/lib".
    fs::path expected = (prefix.path / "bin" / HUSHWARDEN_PLUGIN_FROM_BINDIR).lexically_normal();
    EXPECT_EQ(none.err, "hushwarden-host: no plug-in found (looked for " + expected.string() +
                            "); give one with --plugin PATH\n");

    fs::create_directories(expected.parent_path());
    fs::copy_file(kPlugin, expected);
    // The command is the same as in the failed run, and the only change is the plug-in now lying
    // at the path that the message named. The first JSON object reports which one was loaded.
    Result found = run({"--json", script}, "", {}, {}, installedHost);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(parseJsonLines(found.out).front()["plugin"], expected.string());

    Result buildTree = run({"--json", script});
    ASSERT_EQ(buildTree.status, 0) << buildTree.err;
    EXPECT_EQ(parseJsonLines(buildTree.out).front()["plugin"], kPlugin)
        << "run from the build tree, it takes that tree's plug-in";
}

TEST(CommandLine, PluginArgumentsFollowTheScriptAfterTwoDashes) {
    TempDir dir;
    dir.file("banned.txt", "zap\n");
    std::string script = dir.file("s", "user a\na talk )zap\n").string();
    // The second --json stands after the two dashes, so it belongs to the plug-in and must not
    // switch the output format. The load line, still in text form, lists it as an argument. The
    // name banned.txt is relative and resolves because the run starts in dir.path.
    Result r = run({"--plugin", kPlugin, script, "--", "banned.txt", "--json"}, "", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("load plug-in 1 with \"banned.txt\" \"--json\"\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("2: a talk \")zap\" -> drop\n"), std::string::npos) << r.out;
}

// ---- --json ----

TEST(Json, ExampleSessionsGiveOneObjectALine) {
    struct Case {
        std::string session;
        std::vector<std::string> pluginArgs;
    };
    const Case cases[] = {{"examples/screening.session", {}},
                          {"examples/chat.session", {"examples/bad-sounds.txt"}}};
    for (const auto &c : cases) {
        // The session names are relative to the top of the source tree, which is why the run below
        // uses kSource as its working folder.
        std::vector<std::string> args = {"--json", "--plugin", kPlugin, c.session};
        if (!c.pluginArgs.empty()) {
            args.push_back("--");
            args.insert(args.end(), c.pluginArgs.begin(), c.pluginArgs.end());
        }
        Result r = run(args, "", kSource);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Json> objects = parseJsonLines(r.out);
        // The load, unload and summary objects are the least a session can give. Stopping here
        // also keeps the index size() - 2 below from wrapping around.
        ASSERT_GE(objects.size(), 3u);
        EXPECT_EQ(str(objects.front(), "type"), "load");
        EXPECT_EQ(str(objects[objects.size() - 2], "type"), "unload");
        const Json &summary = objects.back();
        ASSERT_EQ(str(summary, "type"), "summary");

        // The messages are counted again from the single objects, so that the summary is checked
        // against what was really listed and not against fixed numbers that change with the
        // examples.
        long messages = 0, passed = 0, dropped = 0;
        for (const auto &o : objects) {
            if (str(o, "type") != "message")
                continue;
            ++messages;
            std::string verdict = str(o, "verdict");
            EXPECT_TRUE(verdict == "pass" || verdict == "drop") << verdict;
            (verdict == "pass" ? passed : dropped)++;
            EXPECT_EQ(str(o, "code").size(), 4u);
            EXPECT_TRUE(o["line"].is_number_integer());
            EXPECT_TRUE(o["fields"].is_object());
            // The payload is written as hex, two digits a byte: a length of 8 needs 16 digits.
            EXPECT_EQ(o["payload"].get<std::string>().size(), 2 * o["length"].get<std::size_t>());
            ASSERT_TRUE(o["calls"].is_array());
            for (const auto &call : o["calls"])
                EXPECT_TRUE(call["kind"].is_string());
        }
        // Without this, a session that listed no message at all would satisfy the three sums below
        // with zeros.
        EXPECT_GT(messages, 0);
        EXPECT_EQ(summary["messages"], messages);
        EXPECT_EQ(summary["passed"], passed);
        EXPECT_EQ(summary["dropped"], dropped);
    }
}

TEST(Json, TextsAreEscapedAndComeBackByteForByte) {
    // A name with a quote and a backslash, and an encoded text whose decode
    // holds a control byte, two non-ASCII bytes and a tab before a zero byte:
    // the plug-in logs that text as it decoded it.
    const std::string plain("\x01\xc3\xa9\t\0", 5);
    // The prefix counts the whole payload: 2 bytes for itself, 5 for the encoded text and 1 for
    // the closing zero, so 5 + 3 = 8. The "length" expected below is the same 8.
    const auto prefix = static_cast<uint16_t>(plain.size() + 3);
    std::vector<unsigned char> payload(sizeof prefix);
    // Copies the number in the machine's own byte order, the form in which the plug-in, running on
    // the same machine, reads it back.
    std::memcpy(payload.data(), &prefix, sizeof prefix);
    for (unsigned char b : standin::encodeCString(plain))
        payload.push_back(b);
    payload.push_back(0);
    std::string hex;
    for (unsigned char b : payload) {
        char h[4];
        // The width of two with a leading zero keeps each byte at two digits, as raw refuses an
        // odd number of them: 8 becomes "08". The buffer needs room for the terminator as well.
        std::snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    TempDir dir;
    std::string script =
        dir.file("s", "user x\"y\\z\nx\"y\\z raw xtlk " + hex + "\n" + "x\"y\\z uLoc -1 0\n")
            .string();
    Result r = run({"--json", "--plugin", kPlugin, script});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Json> messages;
    for (auto &o : parseJsonLines(r.out))
        if (str(o, "type") == "message")
            messages.push_back(o);
    ASSERT_EQ(messages.size(), 2u);

    const Json &xtlk = messages[0];
    EXPECT_EQ(str(xtlk, "sender"), "x\"y\\z");
    EXPECT_EQ(str(xtlk, "code"), "xtlk");
    EXPECT_EQ(str(xtlk, "verdict"), "pass");
    EXPECT_EQ(xtlk["raw"], true);
    EXPECT_EQ(xtlk["length"], 8);
    EXPECT_EQ(xtlk["payload"], hex);
    // Other calls may be recorded around the log entry, so it is searched for by kind. The pointer
    // refers into messages, which must stay unchanged while it is used.
    const Json *log = nullptr;
    for (const auto &call : xtlk["calls"])
        if (call["kind"] == "log")
            log = &call;
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(str(*log, "tag"), "hushwarden");
    EXPECT_EQ(str(*log, "user"), "x\"y\\z");
    // The decoded text ends at its zero byte, so only 01 C3 A9 09 are seen and strlen is 4 while
    // the length stays 8. The control byte, the high bytes and the tab must all survive the trip
    // through JSON.
    EXPECT_EQ(str(*log, "text"),
              "XTALK processed length error, length 8, strlen 4 - \"\x01\xc3\xa9\t\"");

    // A reset: the fan-outs and both sends, each with its values.
    const Json &move = messages[1];
    EXPECT_EQ(str(move, "verdict"), "drop");
    EXPECT_EQ(move["fields"], Json({{"v", -1}, {"h", 0}}));
    std::vector<std::string> kinds;
    for (const auto &call : move["calls"])
        kinds.push_back(call["kind"]);
    // The order is part of the check: a fan-out comes before each send. The description is read at
    // index 1 just below, so that index has to follow any change in this sequence.
    EXPECT_EQ(kinds, (std::vector<std::string>{"fanout", "description", "fanout", "position"}));
    const Json &desc = move["calls"][1];
    EXPECT_EQ(str(desc, "to"), "x\"y\\z");
    EXPECT_EQ(desc["values"]["propSpec"].size(), 9u);
}

TEST(Json, EachFormGivesItsFieldsAsPlainValues) {
    struct Case {
        std::string line;
        Json fields;
    };
    const std::string high("\xe9\x01", 2);
    // Numbers may be given in hex and come out as plain integers: 0x0103 is 1 * 256 + 3 = 259, and
    // 0xffffffff stays unsigned as 4294967295. Only one space after the code is a separator, so a
    // second one remains in the text. The text with non-ASCII bytes is expected in the form that
    // bytes() makes. A raw message has no named fields and gives an empty object.
    const Case cases[] = {
        {"a uLoc 1 -2", {{"v", 1}, {"h", -2}}},
        {"a usrF 3", {{"face", 3}}},
        {"a usrD 1 2 12", {{"face", 1}, {"color", 2}, {"nbrProps", 12}, {"entriesWritten", false}}},
        {"a nPrp 7 0xffffffff 1 2", {{"id", 7}, {"crc", 4294967295u}, {"v", 1}, {"h", 2}}},
        {"a draw path 2 3",
         {{"drawing", "path"}, {"penSize", 2}, {"nbrPts", 3}, {"pointsWritten", true}}},
        {"a draw 0x0103", {{"drawing", "command"}, {"drawCmd", 259}}},
        {"a talk  two \"quoted\" \\words", {{"text", " two \"quoted\" \\words"}}},
        {"a whis b " + high, {{"target", "b"}, {"text", hwtools::bytes(high)}}},
        {"a xwis b `x", {{"target", "b"}, {"text", "`x"}}},
        {"a raw talk 6869", Json::object()},
    };
    TempDir dir;
    std::string script = "user a\nuser b\n";
    for (const auto &c : cases)
        script += c.line + "\n";
    Result r = run({"--json", "--plugin", kPlugin, dir.file("s", script).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Json> messages;
    for (auto &o : parseJsonLines(r.out))
        if (str(o, "type") == "message")
            messages.push_back(o);
    // Stops the test on a different count, because the loop pairs messages and cases by index.
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["fields"], cases[i].fields) << cases[i].line;
        EXPECT_EQ(messages[i]["line"], i + 3) << cases[i].line;
    }
}

// ---- Text output ----

TEST(Text, EachScriptLineIsNumberedAndLongTextsAreCut) {
    TempDir dir;
    const std::string longText(100000, 'x');
    std::string script = dir.file("s", "user a\n\n# a comment\na talk " + longText +
                                           "\na talk hi\nwrite f.txt " + longText + "\n")
                             .string();
    Result r = run({"--plugin", kPlugin, script}, "", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(r.out);
    // A loose bound for all lines: a cut line holds kShownBytes of text plus a short frame, so a
    // text printed whole would go far beyond twice that.
    for (const auto &line : lines)
        EXPECT_LT(line.size(), 2 * hwtools::kShownBytes) << line.substr(0, 80);
    const std::string cut = "\"" + std::string(hwtools::kShownBytes, 'x') + "\"... (100000 bytes)";
    // The newline at the front ties the number to the start of a line; it can match because the
    // load line comes before the first script line.
    EXPECT_NE(r.out.find("\n1: user a: flags 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n4: a talk " + cut + " -> pass\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n5: a talk \"hi\" -> pass\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n6: write f.txt " + cut + "\n"), std::string::npos) << r.out;

    Result json = run({"--json", "--plugin", kPlugin, script}, "", dir.path);
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<Json> objects = parseJsonLines(json.out);
    ASSERT_GE(objects.size(), 3u);
    // The long talk is the third object, after those for the load and the user; the blank line and
    // the comment give none. Cutting is a matter of the text form alone.
    EXPECT_EQ(objects[2]["fields"]["text"], longText) << "the JSON form carries it whole";
}

// ---- File directives ----

TEST(Files, ChangesGoToAPrivateCopyThatTheReloadReads) {
    TempDir work;
    TempDir scratch;
    work.file("banned.txt", "fart\n");
    std::string script = work.file("s", "user op flags=1\n"
                                        "user a\n"
                                        "a talk )boom\n"
                                        "append banned.txt boom\n"
                                        "write notes/new.txt hello\n"
                                        "op talk `hushwarden reload\n"
                                        "a talk )boom\n"
                                        "a talk )fart\n"
                                        "write banned.txt\n"
                                        "op talk `hushwarden reload\n"
                                        "a talk )fart\n")
                             .string();
    // TMPDIR sends the program's temporary copies to a folder of the test's own, so that what is
    // left behind can be checked at the end.
    Result r = run({"--plugin", kPlugin, script, "--", "banned.txt"}, "", work.path,
                   {"TMPDIR=" + scratch.path.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> verdicts;
    for (const auto &line : splitLines(r.out))
        if (auto at = line.find(": a talk "); at != std::string::npos)
            verdicts.push_back(line.substr(at + 2));
    EXPECT_EQ(verdicts,
              (std::vector<std::string>{"a talk \")boom\" -> pass", "a talk \")boom\" -> drop",
                                        "a talk \")fart\" -> drop", "a talk \")fart\" -> pass"}))
        << r.out;
    EXPECT_NE(r.out.find("4: append banned.txt \"boom\"\n"), std::string::npos) << r.out;
    // The new file is written without trouble, but no plug-in argument points to it, so a warning
    // is given and the status stays 0.
    EXPECT_EQ(r.err, script + ":5: warning: write: the plug-in never sees this change: no "
                              "plug-in argument names notes/new.txt\n");
    EXPECT_EQ(readFile(work.path / "banned.txt"), "fart\n") << "the file itself is untouched";
    EXPECT_FALSE(fs::exists(work.path / "notes"));
    EXPECT_TRUE(fs::is_empty(scratch.path)) << "the scratch folder is removed at the end";
}

// Each copy's scratch path replaced by the name given for it: the plug-in's
// log lines and the file records then read as in the source tree.
std::string withoutFolder(std::string text, const std::string &folder) {
    // Erases each occurrence, searching again from the start until none is left: "/src/examples/x"
    // without "/src/" is "examples/x". The folder must not be empty, since an empty string is
    // found every time and the loop would not end.
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
        text.erase(at, folder.size());
    return text;
}

TEST(Files, TheExampleSessionRunsTheSameFromAnyFolder) {
    // The committed transcript, made from the top of the tree with relative
    // names; from elsewhere, with absolute ones, only the names differ.
    TempDir elsewhere;
    const std::string examples = kSource + "/examples/";
    Result r =
        run({"--plugin", kPlugin, examples + "chat.session", "--", examples + "bad-sounds.txt"}, "",
            elsewhere.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Removing the tree's path turns the absolute names back into the relative ones of the
    // transcript. The check after it uses the untouched output, which must still show the absolute
    // name.
    EXPECT_EQ(withoutFolder(r.out, kSource + "/"), readFile(examples + "chat.expected"));
    EXPECT_NE(r.out.find("append " + examples + "bad-sounds.txt \"zz)\"\n"), std::string::npos)
        << "a file record names the file as the plug-in argument does";
}

TEST(Files, AScriptNamesItsFilesFromItsOwnFolder) {
    // Run from the parent of the script's folder, and from inside it through a
    // symbolic link: the plug-in argument names the same file either way.
    TempDir work;
    fs::create_directory(work.path / "sub");
    work.file("sub/banned.txt", "fart\n");
    fs::create_directory_symlink(work.path / "sub", work.path / "link");
    work.file("sub/s", "user op flags=1\nuser a\nappend banned.txt boom\n"
                       "op talk `hushwarden reload\na talk )boom\n");
    // The directive says just banned.txt in every case, while script and argument reach the folder
    // by different spellings: directly, through the link, or with "./" inside. The host has to see
    // them as one file, and record must repeat the spelling of the plug-in argument.
    struct Case {
        fs::path cwd;
        std::string script, arg, record;
    } cases[] = {
        {work.path, "sub/s", "sub/banned.txt", "3: append sub/banned.txt \"boom\"\n"},
        {work.path, "link/s", "sub/banned.txt", "3: append sub/banned.txt \"boom\"\n"},
        {work.path / "sub", "s", (work.path / "link/banned.txt").string(),
         "3: append " + (work.path / "link/banned.txt").string() + " \"boom\"\n"},
        {"/", (work.path / "sub/s").string(), (work.path / "sub/./banned.txt").string(),
         "3: append " + (work.path / "sub/./banned.txt").string() + " \"boom\"\n"},
    };
    for (const auto &c : cases) {
        Result r = run({"--plugin", kPlugin, c.script, "--", c.arg}, "", c.cwd);
        EXPECT_EQ(r.status, 0) << c.script << " " << c.arg << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.script << " " << c.arg;
        EXPECT_NE(r.out.find(c.record), std::string::npos) << c.script << "\n" << r.out;
        EXPECT_NE(r.out.find("5: a talk \")boom\" -> drop\n"), std::string::npos)
            << "the reload read the changed copy: " << c.script << " " << c.arg << "\n"
            << r.out;
    }
    EXPECT_EQ(readFile(work.path / "sub/banned.txt"), "fart\n");

    // A script on standard input has no folder of its own: the working one.
    const std::string piped = readFile(work.path / "sub/s");
    Result here = run({"--plugin", kPlugin, "-", "--", "banned.txt"}, piped, work.path / "sub");
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(here.err, "");
    EXPECT_NE(here.out.find("5: a talk \")boom\" -> drop\n"), std::string::npos) << here.out;
    Result above = run({"--plugin", kPlugin, "-", "--", "sub/banned.txt"}, piped, work.path);
    EXPECT_EQ(above.status, 1);
    EXPECT_EQ(
        above.err.rfind("<stdin>:3: append: there is no file banned.txt in the working folder", 0),
        0u)
        << above.err;
}

TEST(Files, AChangeThePlugInCannotSeeIsReported) {
    // The plug-in reads its argument where it lies; a directive on any other
    // file is carried out on a copy the plug-in never opens, and said so.
    TempDir work;
    TempDir other;
    work.file("banned.txt", "fart\n");
    other.file("banned.txt", "fart\n");
    const std::string script = work.file("s", "user op flags=1\nuser a\nappend banned.txt boom\n"
                                              "op talk `hushwarden reload\na talk )boom\n")
                                   .string();
    const std::string warning = script + ":3: warning: append: the plug-in never sees this "
                                         "change: no plug-in argument names ";
    // None of the arguments is the file being changed: the first has the same name in another
    // folder, the second case has no argument, and the third only begins with the same name. A
    // match on the bare file name or on a prefix would lose the warning.
    struct Case {
        std::vector<std::string> args;
        std::string named; // the file as the warning names it
    } cases[] = {
        {{(other.path / "banned.txt").string()}, "banned.txt"},
        {{}, "banned.txt"},
        {{"x.txt", "banned.txt.old"}, "banned.txt"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--plugin", kPlugin, script};
        if (!c.args.empty())
            args.push_back("--");
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args, "", work.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, warning + c.named + "\n");
        // The plug-in's own list never receives the new word, so the message passes even after the
        // reload.
        EXPECT_NE(r.out.find("5: a talk \")boom\" -> pass\n"), std::string::npos) << r.out;
    }
    // Two files of one name in two folders are two copies.
    fs::create_directory(work.path / "two");
    work.file("two/banned.txt", "zap\n");
    // Only two/banned.txt is given to the plug-in. The write replaces its zap with boom, so )boom
    // drops; the x goes to the other file, so )x passes. Had both directives shared one copy, )x
    // would drop too.
    const std::string both = work.file("both", "user op flags=1\nuser a\n"
                                               "write two/banned.txt boom\nappend banned.txt x\n"
                                               "op talk `hushwarden reload\na talk )boom\n"
                                               "a talk )x\n")
                                 .string();
    Result r = run({"--plugin", kPlugin, both, "--", "two/banned.txt"}, "", work.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, both + ":4: warning: append: the plug-in never sees this change: no plug-in "
                            "argument names banned.txt\n");
    EXPECT_NE(r.out.find("6: a talk \")boom\" -> drop\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7: a talk \")x\" -> pass\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(work.path / "two/banned.txt"), "zap\n");
}

TEST(Files, AppendingToAFileThatIsNotThereStopsTheSession) {
    TempDir work;
    std::string script = work.file("s", "user a\nappend missing.txt x\na talk hi\n").string();
    // The line is well formed, so it fails only when it is carried out. Unlike a bad line, it
    // finds the plug-in already loaded, which is why the output still ends with an unload. A write
    // may create a file, but an append needs one that exists.
    Result r = run({"--plugin", kPlugin, script}, "", work.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(script + ":2: append: there is no file missing.txt", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("a talk"), std::string::npos) << "nothing after the failed line runs";
    EXPECT_NE(r.out.find("unload\n"), std::string::npos) << "the plug-in is still unloaded";
}

// ---- The prompt ----

TEST(Prompt, ATerminalGetsAPromptAndABadLineDoesNotEndTheSession) {
    int master = -1;
    // The child gets a new terminal as its standard input, output and error, as the prompt is
    // meant for a terminal and not for a pipe. What it shows is read from master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(kHost.c_str(), kHost.c_str(), "--plugin", kPlugin.c_str(), "-", nullptr);
        // Reached only when execl fails. _exit ends the child at once, so the copied test process
        // does not go on or run its exit handlers.
        _exit(127);
    }
    std::string out;
    // One limit of 20 seconds covers all the waiting in this test, not each call, and the steady
    // clock is not moved by changes of the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads what the program shows until `until` has appeared after `from`, or,
    // with no `until`, until the program ends.
    auto readUntil = [&](const std::string &until, std::size_t from) {
        for (;;) {
            // The text is looked for before reading more, because an earlier read may already have
            // brought it in. An empty until skips the search and leaves only the end of the
            // program or the deadline to stop the loop.
            std::size_t at = until.empty() ? std::string::npos : out.find(until, from);
            if (at != std::string::npos)
                return at;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << "no '" << until << "' in:\n" << out;
                return std::string::npos;
            }
            pollfd fd{master, POLLIN, 0};
            // A wait of at most 200 ms brings the loop back to the deadline check even when the
            // program stays silent.
            if (poll(&fd, 1, 200) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            // On Linux, reading the master fails with an error once the other side is closed, so a
            // negative result counts as the end just as zero does.
            if (n <= 0)
                return std::string::npos; // the program ended and closed the terminal
            out.append(buf, static_cast<std::size_t>(n));
        }
    };
    const std::string lines = "user a\n"
                              "b talk hi\n"
                              "a uLoc 1 2\n";
    if (write(master, lines.data(), lines.size()) < 0)
        ADD_FAILURE() << "cannot write to the terminal";
    // The terminal echoes what is typed, so the text waited for must differ from the input: the
    // result shows (1,2) where the input has "1 2".
    std::size_t moved = readUntil("3: a uLoc (1,2) -> pass", 0);
    ASSERT_NE(moved, std::string::npos);
    // Waits for a prompt after the last result, so that Ctrl-D arrives on an empty line; in the
    // middle of a line it would not mean end of input.
    ASSERT_NE(readUntil("hushwarden> ", moved), std::string::npos);
    if (write(master, "\x04", 1) < 0) // Ctrl-D on an empty line ends the session
        ADD_FAILURE() << "cannot write to the terminal";
    // Collects the closing summary until the program ends. This has to come before close, since
    // closing the master hangs up the terminal under a running program.
    readUntil("", 0);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(out.find("hushwarden> "), std::string::npos) << out;
    // Errors and results share the one terminal, so their positions in out give the order in which
    // they appeared. out only grows, so moved still points to the same place.
    std::size_t error = out.find("<stdin>:2: unknown user 'b'");
    EXPECT_NE(error, std::string::npos) << out;
    EXPECT_LT(error, moved) << "the session went on after the bad line";
    EXPECT_NE(out.find("messages 1, passed 1, dropped 0"), std::string::npos) << out;
}

} // namespace
