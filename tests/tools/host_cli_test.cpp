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
#include "tests/tools/json_lines.h"

namespace fs = std::filesystem;

namespace {

const std::string kHost = HUSHWARDEN_HOST;
const std::string kPlugin = HUSHWARDEN_SO;
const std::string kSource = HUSHWARDEN_SOURCE_DIR;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "hushwarden-host-test.XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path file(const std::string &name, const std::string &content) const {
        fs::path p = path / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

std::string readFile(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Result {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs hushwarden-host with args, feeding input on standard input, in cwd,
// with extra environment entries NAME=VALUE.
Result run(const std::vector<std::string> &args, const std::string &input = "",
           const fs::path &cwd = {}, const std::vector<std::string> &env = {}) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        for (const auto &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(kHost.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kHost.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        ADD_FAILURE() << "cannot write the input";
    close(in[1]);
    Result r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && poll(fds, 2, 20000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

// ---- Bad script lines ----

TEST(Script, EachBadLineIsNamedWithItsFileAndLine) {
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
        {"append a/../../x y\n", 1, "'a/../../x' leaves the working folder"},
        {"append dir/ y\n", 1, "'dir/' is not a file name"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        fs::path script = dir.file("bad.session", c.script);
        Result r = run({"--plugin", kPlugin, script.string()});
        std::string where = script.string() + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_EQ(r.err.rfind(where, 0), 0u) << c.script << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.script << "\n" << r.err;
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
    EXPECT_NE(good.out.find("a talk \"hi\" -> pass\n"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("messages 1, passed 1, dropped 0\n"), std::string::npos);

    Result bad = run({"--plugin", kPlugin, "-"}, "user a\n\na talk\r\na wave\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("<stdin>:4: unknown code 'wave'", 0), 0u) << bad.err;
}

// ---- The command line ----

TEST(CommandLine, UsageErrorsExitWithTwo) {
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
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.err.rfind("hushwarden-host: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: hushwarden-host"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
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
    std::string script = dir.file("s", "user a\na talk hi\n").string();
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

TEST(CommandLine, PluginArgumentsFollowTheScriptAfterTwoDashes) {
    TempDir dir;
    dir.file("banned.txt", "zap\n");
    std::string script = dir.file("s", "user a\na talk )zap\n").string();
    Result r = run({"--plugin", kPlugin, script, "--", "banned.txt", "--json"}, "", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("load plug-in 1 with \"banned.txt\" \"--json\"\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("a talk \")zap\" -> drop\n"), std::string::npos) << r.out;
}

// ---- --json ----

struct JsonRun {
    std::vector<hwtest::Json> objects;
};

JsonRun parseJsonLines(const std::string &out) {
    JsonRun r;
    int n = 0;
    for (const auto &line : splitLines(out)) {
        ++n;
        for (unsigned char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "line " << n << " holds byte " << int(c);
        std::string error;
        auto v = hwtest::JsonReader::parse(line, error);
        EXPECT_TRUE(v) << "line " << n << ": " << error << "\n" << line;
        if (v) {
            EXPECT_EQ(v->type, hwtest::Json::Type::Object) << line;
            r.objects.push_back(std::move(*v));
        }
    }
    return r;
}

TEST(Json, ExampleSessionsGiveOneObjectALine) {
    struct Case {
        std::string session;
        std::vector<std::string> pluginArgs;
    };
    const Case cases[] = {{"examples/screening.session", {}},
                          {"examples/chat.session", {"examples/bad-sounds.txt"}}};
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--json", "--plugin", kPlugin, c.session};
        if (!c.pluginArgs.empty()) {
            args.push_back("--");
            args.insert(args.end(), c.pluginArgs.begin(), c.pluginArgs.end());
        }
        Result r = run(args, "", kSource);
        ASSERT_EQ(r.status, 0) << r.err;
        JsonRun j = parseJsonLines(r.out);
        ASSERT_GE(j.objects.size(), 3u);
        EXPECT_EQ(j.objects.front().str("type"), "load");
        EXPECT_EQ(j.objects[j.objects.size() - 2].str("type"), "unload");
        const hwtest::Json &summary = j.objects.back();
        ASSERT_EQ(summary.str("type"), "summary");

        long messages = 0, passed = 0, dropped = 0;
        for (const auto &o : j.objects) {
            if (o.str("type") != "message")
                continue;
            ++messages;
            std::string verdict = o.str("verdict");
            EXPECT_TRUE(verdict == "pass" || verdict == "drop") << verdict;
            (verdict == "pass" ? passed : dropped)++;
            EXPECT_EQ(o.str("code").size(), 4u);
            EXPECT_NE(o.str("sender"), "<missing sender>");
            EXPECT_NE(o.str("rendering"), "<missing rendering>");
            const hwtest::Json *calls = o.get("calls");
            ASSERT_TRUE(calls && calls->type == hwtest::Json::Type::Array);
            for (const auto &call : calls->array)
                EXPECT_NE(call.str("kind"), "<missing kind>");
        }
        EXPECT_GT(messages, 0);
        EXPECT_EQ(summary.get("messages")->number, messages);
        EXPECT_EQ(summary.get("passed")->number, passed);
        EXPECT_EQ(summary.get("dropped")->number, dropped);
    }
}

TEST(Json, TextsAreEscapedAndComeBackByteForByte) {
    // A name with a quote and a backslash, and an encoded text whose decode
    // holds a control byte, two non-ASCII bytes and a tab before a zero byte:
    // the plug-in logs that text as it decoded it.
    const std::string plain("\x01\xc3\xa9\t\0", 5);
    const auto prefix = static_cast<uint16_t>(plain.size() + 3);
    std::vector<unsigned char> payload(sizeof prefix);
    std::memcpy(payload.data(), &prefix, sizeof prefix);
    for (unsigned char b : standin::encodeCString(plain))
        payload.push_back(b);
    payload.push_back(0);
    std::string hex;
    for (unsigned char b : payload) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    TempDir dir;
    std::string script =
        dir.file("s", "user x\"y\\z\nx\"y\\z raw xtlk " + hex + "\n" + "x\"y\\z uLoc -1 0\n")
            .string();
    Result r = run({"--json", "--plugin", kPlugin, script});
    ASSERT_EQ(r.status, 0) << r.err;
    JsonRun j = parseJsonLines(r.out);
    std::vector<const hwtest::Json *> messages;
    for (const auto &o : j.objects)
        if (o.str("type") == "message")
            messages.push_back(&o);
    ASSERT_EQ(messages.size(), 2u);

    const hwtest::Json &xtlk = *messages[0];
    EXPECT_EQ(xtlk.str("sender"), "x\"y\\z");
    EXPECT_EQ(xtlk.str("code"), "xtlk");
    EXPECT_EQ(xtlk.str("verdict"), "pass");
    EXPECT_EQ(xtlk.get("raw")->boolean, true);
    EXPECT_EQ(xtlk.get("length")->number, 8);
    const hwtest::Json *logs = nullptr;
    for (const auto &call : xtlk.get("calls")->array)
        if (call.str("kind") == "log")
            logs = &call;
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(logs->str("tag"), "hushwarden");
    EXPECT_EQ(logs->str("user"), "x\"y\\z");
    EXPECT_EQ(logs->str("text"),
              "XTALK processed length error, length 8, strlen 4 - \"\x01\xc3\xa9\t\"");

    // A reset: the fan-outs and both sends, each with its values.
    const hwtest::Json &move = *messages[1];
    EXPECT_EQ(move.str("verdict"), "drop");
    std::vector<std::string> kinds;
    for (const auto &call : move.get("calls")->array)
        kinds.push_back(call.str("kind"));
    EXPECT_EQ(kinds, (std::vector<std::string>{"fanout", "description", "fanout", "position"}));
    const hwtest::Json &desc = move.get("calls")->array[1];
    EXPECT_EQ(desc.str("to"), "x\"y\\z");
    EXPECT_EQ(desc.get("values")->get("propSpec")->array.size(), 9u);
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
    Result r = run({"--plugin", kPlugin, script, "--", "banned.txt"}, "", work.path,
                   {"TMPDIR=" + scratch.path.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> verdicts;
    for (const auto &line : splitLines(r.out))
        if (line.rfind("a talk ", 0) == 0)
            verdicts.push_back(line);
    EXPECT_EQ(verdicts,
              (std::vector<std::string>{"a talk \")boom\" -> pass", "a talk \")boom\" -> drop",
                                        "a talk \")fart\" -> drop", "a talk \")fart\" -> pass"}))
        << r.out;
    EXPECT_NE(r.out.find("append banned.txt \"boom\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(work.path / "banned.txt"), "fart\n") << "the file itself is untouched";
    EXPECT_FALSE(fs::exists(work.path / "notes"));
    EXPECT_TRUE(fs::is_empty(scratch.path)) << "the scratch folder is removed at the end";
}

TEST(Files, AppendingToAFileThatIsNotThereStopsTheSession) {
    TempDir work;
    std::string script = work.file("s", "user a\nappend missing.txt x\na talk hi\n").string();
    Result r = run({"--plugin", kPlugin, script}, "", work.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(script + ":2: append: there is no file missing.txt", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("a talk"), std::string::npos) << "nothing after the failed line runs";
    EXPECT_NE(r.out.find("unload\n"), std::string::npos) << "the plug-in is still unloaded";
}

// ---- The prompt ----

TEST(Prompt, ATerminalGetsAPromptAndABadLineDoesNotEndTheSession) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(kHost.c_str(), kHost.c_str(), "--plugin", kPlugin.c_str(), "-", nullptr);
        _exit(127);
    }
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads what the program shows until `until` has appeared after `from`, or,
    // with no `until`, until the program ends.
    auto readUntil = [&](const std::string &until, std::size_t from) {
        for (;;) {
            std::size_t at = until.empty() ? std::string::npos : out.find(until, from);
            if (at != std::string::npos)
                return at;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << "no '" << until << "' in:\n" << out;
                return std::string::npos;
            }
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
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
    std::size_t moved = readUntil("a uLoc (1,2) -> pass", 0);
    ASSERT_NE(moved, std::string::npos);
    ASSERT_NE(readUntil("hushwarden> ", moved), std::string::npos);
    if (write(master, "\x04", 1) < 0) // Ctrl-D on an empty line ends the session
        ADD_FAILURE() << "cannot write to the terminal";
    readUntil("", 0);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(out.find("hushwarden> "), std::string::npos) << out;
    std::size_t error = out.find("<stdin>:2: unknown user 'b'");
    EXPECT_NE(error, std::string::npos) << out;
    EXPECT_LT(error, moved) << "the session went on after the bad line";
    EXPECT_NE(out.find("messages 1, passed 1, dropped 0"), std::string::npos) << out;
}

} // namespace
