// The banned list as the plug-in loads it: its lines through the plug-in's own
// reader, its patterns through the plug-in's own loader, and the list
// matcher's records as the tools report them.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "regexp/program.h"
#include "tools/re_checks.h"

namespace hwre {

// "Error TEXT in regular expression on line N of FILE": the loader's report of
// a pattern that did not compile.
bool compileError(const std::string &log, const std::string &file, Finding &out) {
    const std::string head = "Error ";
    const std::string middle = " in regular expression on line ";
    const std::string tail = " of " + file;
    // The size test must come before the compare, since log.size() - tail.size() is unsigned and
    // would wrap on a log shorter than the tail.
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
    out.code = "E-compile";
    out.text = log.substr(head.size(), at - head.size());
    return true;
}

// The cut at the first NUL comes before the newline is dropped, so a newline after a NUL goes with
// the rest; with no NUL, find gives npos and the whole line is kept.
std::string patternText(const RawLine &line) {
    std::string text = line.bytes.substr(0, line.bytes.find('\0'));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    makeLowerCase(text.data());
    return text;
}

BannedList::BannedList() : host_(std::make_unique<standin::Host>()) {}

BannedList::~BannedList() { freeReList(&state_); }

// Turns the loader's line number, which counts from 1, into the file's own. A number outside the
// table comes back unchanged.
int BannedList::physical(int lineno) const {
    if (lineno < 1 || static_cast<std::size_t>(lineno) > physical_.size())
        return lineno;
    return physical_[static_cast<std::size_t>(lineno) - 1];
}

// The pointer leads into lines_, so it holds just until lines_ grows again; null means the
// loader's number names no line that was read.
const RawLine *BannedList::line(int lineno) const {
    if (lineno < 1 || static_cast<std::size_t>(lineno) > lines_.size())
        return nullptr;
    return &lines_[static_cast<std::size_t>(lineno) - 1];
}

// The file is read twice: first for its lines, then by the loader. The lines must come first, as
// findings and patterns are placed by looking them up.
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
    // A piece leaves the count where it is, so what follows it has the same physical line. If the
    // first of three lines read is a piece, physical_ becomes 1, 1, 2.
    int physical = 1;
    while (bannedNext(&reader)) {
        lines_.push_back({reader.lineno, std::string(reader.line, reader.length)});
        physical_.push_back(physical);
        if (!isPiece(lines_.back()))
            ++physical;
    }
    int readError = reader.error;
    bannedClose(&reader);
    if (readError != 0) {
        why = std::strerror(readError);
        return false;
    }

    // The plug-in's own loader, as at load time: no user, argv[1] the file.
    argv_ = {so_.data(), file_.data(), nullptr};
    // state_ keeps pointers into argv_, so_ and file_, which must stay unchanged while it is in
    // use.
    state_.argc = 2;
    state_.argv = argv_.data();
    host_->clearEvents();
    loadRegularExpressions(&state_, nullptr);
    for (const standin::Event &e : host_->events) {
        if (e.kind != standin::EventKind::Log)
            continue;
        Finding f;
        if (compileError(e.text, file_, f)) {
            // The local counter physical hides the method of that name, hence this->.
            f.physical = physical_.empty() ? f.line : this->physical(f.line);
            if (const RawLine *raw = line(f.line); raw != nullptr)
                placeCompileError(patternText(*raw), f);
        } else
            f = Finding{0, 0, true, "E-read", e.text, 0, {}, {}}; // in the plug-in's words
        findings_.push_back(f);
    }
    host_->clearEvents();
    // Numbers follow the order of the loaded list from 1, so expression n sits at index n - 1 of
    // patterns_; Screener::pattern relies on that.
    int expression = 0;
    for (const REList *node = state_.reList; node != nullptr; node = node->next) {
        const RawLine *raw = line(node->line);
        patterns_.push_back({++expression, node->line, this->physical(node->line),
                             raw ? patternText(*raw) : std::string(), &node->dfa});
    }
    return true;
}

MatcherView matcherView(MyState &state, bool rearm) {
    MatcherView v;
    ReListReport report;
    reListReport(&state.list, &report);
    // Without an automaton the view keeps its default figures.
    if (report.automata != 0) {
        v.automaton = true;
        v.held = report.automataHeld;
        v.bytes = report.automataBytes;
        v.states = report.states;
        v.automata = report.automata;
    }
    // One byte of flags for each pattern of the list, in list order, so the three vectors of the
    // view share their indices.
    std::vector<unsigned char> kinds(static_cast<std::size_t>(state.list.n));
    reListKinds(&state.list, kinds.data());
    for (unsigned char k : kinds) {
        v.plain.push_back((k & RE_LIST_PLAIN) != 0);
        v.backRef.push_back((k & RE_LIST_BACK_REFERENCE) != 0);
        v.decided.push_back((k & RE_LIST_DECIDED) != 0);
        v.indexed += (k & RE_LIST_DECIDED) != 0 ? 1 : 0;
    }
    // Clearing the flag lets a later cue that runs out of budget be logged again; Screener::screen
    // asks for this after each such cue.
    if (rearm)
        state.listBudgetLogged = 0;
    return v;
}

} // namespace hwre
