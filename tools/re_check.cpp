#include "tools/re_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "regexp/program.h"
#include "sound/sound.h"
#include "tools/sink.h"

namespace hwre {
namespace {

using hwtools::Answer;

// Coverage is looked for among this many patterns before each one, so that a
// file of many thousands of lines still checks in seconds.
constexpr std::size_t kCoverWindow = 500;

// "Error TEXT in regular expression on line N of FILE": the loader's report of
// a pattern that did not compile.
bool compileError(const std::string &log, const std::string &file, Finding &out) {
    const std::string head = "Error ";
    const std::string middle = " in regular expression on line ";
    const std::string tail = " of " + file;
    if (log.rfind(head, 0) != 0 || log.size() < tail.size() ||
        log.compare(log.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::size_t at = log.find(middle);
    if (at == std::string::npos)
        return false;
    std::string number =
        log.substr(at + middle.size(), log.size() - tail.size() - at - middle.size());
    char *end = nullptr;
    long line = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0')
        return false;
    out.line = static_cast<int>(line);
    out.error = true;
    out.text = log.substr(head.size(), at - head.size());
    return true;
}

std::string hexByte(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", c);
    return buf;
}

// Groups (1..9) that hold a closure, and the groups that back references read.
struct Groups {
    bool closure[VEK_RE_NGROUPS] = {};
    bool read[VEK_RE_NGROUPS] = {};
};

Groups groupsOf(const RegExpDfa &p) {
    Groups g;
    std::vector<int> open;
    ReItem it;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr && it.op != END; at += it.length) {
        if (it.op == BOT)
            open.push_back(it.operand);
        else if (it.op == EOT && !open.empty())
            open.pop_back();
        else if (it.op == REF)
            g.read[it.operand] = true;
        else if (it.op == CLOSURE)
            for (int o : open)
                g.closure[o] = true;
    }
    return g;
}

// Bytes of the program up to and including its closing END; 0 when damaged.
std::size_t programLength(const RegExpDfa &p) {
    ReItem it;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr; at += it.length)
        if (it.op == END)
            return at + 1;
    return 0;
}

bool sameProgram(const RegExpDfa &a, const RegExpDfa &b) {
    std::size_t n = programLength(a);
    return n != 0 && n == programLength(b) && std::memcmp(a.dfa, b.dfa, n) == 0 &&
           std::memcmp(a.chrtyp, b.chrtyp, VEK_RE_SET_SIZE) == 0;
}

bool matches(const RegExpDfa &program, const std::string &cue) {
    RegExpDfa copy = program;
    RegExpMatches m{};
    return vek_re_exec(&copy, cue.c_str(), &m) != 0;
}

} // namespace

std::string patternText(const RawLine &line) {
    std::string text = line.bytes.substr(0, line.bytes.find('\0'));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    makeLowerCase(text.data());
    return text;
}

BannedList::BannedList() : host_(std::make_unique<standin::Host>()) {}

BannedList::~BannedList() { freeReList(&state_); }

const RawLine *BannedList::line(int lineno) const {
    if (lineno < 1 || static_cast<std::size_t>(lineno) > lines_.size())
        return nullptr;
    return &lines_[static_cast<std::size_t>(lineno) - 1];
}

bool BannedList::load(const std::string &file, std::string &why) {
    file_ = file;
    BannedReader reader;
    if (int err = bannedOpen(&reader, file_.c_str()); err != 0) {
        struct stat st {};
        if (err == EINVAL && stat(file_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            why = "it is a FIFO, not a regular file";
        else if (err == EINVAL)
            why = "it is not a regular file";
        else
            why = std::strerror(err);
        return false;
    }
    while (bannedNext(&reader))
        lines_.push_back({reader.lineno, std::string(reader.line, reader.length)});
    int readError = reader.error;
    bannedClose(&reader);
    if (readError != 0) {
        why = std::strerror(readError);
        return false;
    }

    // The plug-in's own loader, as at load time: no user, argv[1] the file.
    argv_ = {so_.data(), file_.data(), nullptr};
    state_.argc = 2;
    state_.argv = argv_.data();
    host_->clearEvents();
    loadRegularExpressions(&state_, nullptr);
    for (const standin::Event &e : host_->events) {
        if (e.kind != standin::EventKind::Log)
            continue;
        Finding f;
        if (!compileError(e.text, file_, f))
            f = Finding{0, true, e.text}; // an open or read failure, in the plug-in's words
        findings_.push_back(f);
    }
    host_->clearEvents();
    int expression = 0;
    for (const REList *node = state_.reList; node != nullptr; node = node->next) {
        const RawLine *raw = line(node->line);
        patterns_.push_back(
            {++expression, node->line, raw ? patternText(*raw) : std::string(), &node->dfa});
    }
    return true;
}

CheckReport check(const BannedList &list, const hwtools::CueShape &shape) {
    CheckReport report;
    report.patterns = list.patterns();
    report.findings = list.findings();
    auto warn = [&](int line, std::string text) {
        report.findings.push_back({line, false, std::move(text)});
    };

    // What the reader makes of the lines themselves.
    const std::vector<RawLine> &lines = list.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const RawLine &raw = lines[i];
        bool piece = raw.bytes.size() == kBannedLineSize - 1 && raw.bytes.back() != '\n';
        bool firstPiece = piece && i + 1 < lines.size() &&
                          (i == 0 || !(lines[i - 1].bytes.size() == kBannedLineSize - 1 &&
                                       lines[i - 1].bytes.back() != '\n'));
        if (firstPiece) {
            std::size_t last = i;
            std::size_t length = 0;
            while (last < lines.size()) {
                const std::string &b = lines[last].bytes;
                length += b.size() - (b.back() == '\n' ? 1 : 0);
                if (!(b.size() == kBannedLineSize - 1 && b.back() != '\n'))
                    break;
                ++last;
            }
            last = std::min(last, lines.size() - 1);
            warn(raw.lineno, "a line of " + std::to_string(length) +
                                 " characters (more than 510) is read in pieces of at most 511, "
                                 "lines " +
                                 std::to_string(raw.lineno) + " to " +
                                 std::to_string(lines[last].lineno) +
                                 ", each one compiled as a pattern of its own");
        }
        if (raw.bytes.empty() || raw.bytes[0] == '#')
            continue;
        std::string text = patternText(raw);
        if (text.empty())
            continue;
        if (raw.bytes.find('\0') != std::string::npos)
            warn(raw.lineno, "the line holds a NUL byte: the pattern ends there");
        std::size_t body = text.size();
        if (text.back() == '\r') {
            warn(raw.lineno, "the line ends in a carriage return, which is part of the pattern "
                             "(save the file with plain line feeds)");
            --body;
        }
        for (std::size_t k = 0; k < body; ++k) {
            auto c = static_cast<unsigned char>(text[k]);
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                warn(raw.lineno, "the pattern holds the control byte " + hexByte(c));
                break;
            }
        }
    }

    // What each accepted pattern can match.
    std::vector<bool> never(report.patterns.size(), false);
    for (std::size_t q = 0; q < report.patterns.size(); ++q) {
        const Pattern &p = report.patterns[q];
        hwtools::Verdict some = hwtools::matchesSomeCue(shape, *p.program);
        if (some.answer == Answer::No) {
            never[q] = true;
            std::string text = "the pattern never matches a sound cue";
            if (p.text.size() > 1 && p.text[0] == '^' && p.text.rfind("^\\)", 0) != 0)
                text += " (every cue starts with ')': anchor with ^\\) instead)";
            warn(p.line, text);
            continue;
        }
        if (hwtools::matchesEveryCue(shape, *p.program).answer == Answer::Yes)
            warn(p.line, "the pattern matches every sound cue: it bans all sounds");
        for (std::size_t e = q > kCoverWindow ? q - kCoverWindow : 0; e < q; ++e) {
            if (never[e])
                continue;
            const Pattern &earlier = report.patterns[e];
            // A cue this pattern bans and the earlier one does not settles it at once.
            bool missed = some.answer == Answer::Yes && !matches(*earlier.program, some.witness);
            if (sameProgram(*earlier.program, *p.program) ||
                (!missed &&
                 hwtools::covers(shape, *earlier.program, *p.program).answer == Answer::Yes)) {
                warn(p.line, "expression " + std::to_string(earlier.expression) + " (line " +
                                 std::to_string(earlier.line) +
                                 ") already bans every cue this pattern bans");
                break;
            }
        }
        Groups g = groupsOf(*p.program);
        std::string costly;
        for (int n = 1; n < VEK_RE_NGROUPS; ++n)
            if (g.read[n] && g.closure[n])
                costly += (costly.empty() ? "\\" : ", \\") + std::to_string(n);
        if (!costly.empty())
            warn(p.line, "the back reference " + costly +
                             " reads a group that holds a closure: matching it can be costly "
                             "on some cues");
    }

    if (report.patterns.empty())
        warn(0, "no pattern: the list is empty and bans no sound");

    std::stable_sort(report.findings.begin(), report.findings.end(),
                     [](const Finding &a, const Finding &b) { return a.line < b.line; });
    for (const Finding &f : report.findings)
        (f.error ? report.errors : report.warnings)++;
    report.bytes = bannedListBytes(&list.state());
    return report;
}

} // namespace hwre
