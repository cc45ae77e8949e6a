// Drives one plug-in instance through the stand-in host the way a chat server
// would: operator commands, chat with sound cues, avatar messages, and what the
// plug-in said in return.
#ifndef HUSHWARDEN_TESTS_RELIABILITY_DRIVER_H
#define HUSHWARDEN_TESTS_RELIABILITY_DRIVER_H

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/bounds.h"
#include "regexp/regexp.h"
#include "support/harness.h"

namespace hwrel {

// "log: text", "log NAME: text" (a log line under a user), "private NAME: text",
// "message NAME: text"; other visible events as the stand-in host renders them.
inline std::vector<std::string> said(const std::vector<standin::Event> &events) {
    std::vector<std::string> out;
    for (const auto &e : hwtest::visible(events)) {
        const std::string who = standin::Host::nameOf(e.user);
        switch (e.kind) {
        case standin::EventKind::Log:
            out.push_back("log" + (e.user ? " " + who : "") + ": " + e.text);
            break;
        case standin::EventKind::PrivateMessage:
            out.push_back("private " + who + ": " + e.text);
            break;
        case standin::EventKind::UserMessage:
            out.push_back("message " + who + ": " + e.text);
            break;
        case standin::EventKind::ToUser:
        case standin::EventKind::SendDraw:
        case standin::EventKind::SendUserDesc:
        case standin::EventKind::SendUserMove:
        case standin::EventKind::Alloc:
        case standin::EventKind::Release:
        case standin::EventKind::Decrypt: out.push_back(standin::describe(e)); break;
        }
    }
    return out;
}

// Only the lines that start with the given text.
inline std::vector<std::string> starting(const std::vector<std::string> &lines,
                                         std::string_view head) {
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (l.compare(0, head.size(), head) == 0)
            out.push_back(l);
    return out;
}

inline std::vector<unsigned char> talk(std::string_view text) {
    return standin::Bytes().text(text).b;
}

// An encoded 'xtlk' payload: length prefix, obfuscated text, one byte more.
inline std::vector<unsigned char> xtalk(std::string_view text) {
    standin::Bytes b;
    b.u16(static_cast<unsigned>(text.size() + 3)).bytes(standin::encodeCString(text));
    return b.zeros(1).b;
}

// Counts allocations the host granted and blocks it took back.
struct Ledger {
    std::size_t granted = 0;
    std::size_t refused = 0;
    std::size_t released = 0;
    std::size_t foreign = 0; // releases of blocks that were not live
};

inline Ledger ledger(const std::vector<standin::Event> &events) {
    Ledger l;
    for (const auto &e : events) {
        if (e.kind == standin::EventKind::Alloc)
            ++(e.block ? l.granted : l.refused);
        else if (e.kind == standin::EventKind::Release && e.block != nullptr)
            ++(e.bad ? l.foreign : l.released);
    }
    return l;
}

// An operator's command; returns what it said (the message is always dropped
// when it was a command, so a pass is reported as a line of its own).
inline std::vector<std::string> command(hwtest::Session &s, ServerUserPtr op,
                                        std::string_view text) {
    std::size_t from = s.host.events.size();
    bool passed = s.send(op, MSG_TALK, talk(text));
    std::vector<standin::Event> tail(s.host.events.begin() + static_cast<std::ptrdiff_t>(from),
                                     s.host.events.end());
    auto out = said(tail);
    if (passed)
        out.push_back("(passed)");
    return out;
}

// The number of patterns in force, from the list command's headings.
inline std::size_t expressions(hwtest::Session &s, ServerUserPtr op) {
    return starting(command(s, op, "`hushwarden list"),
                    "private " + standin::Host::nameOf(op) + ": ; expression ")
        .size();
}

// True when a talk that starts with this sound cue is dropped without a word to
// its sender (the way a banned sound name is refused).
inline bool banned(hwtest::Session &s, ServerUserPtr from, std::string_view cue) {
    std::size_t before = s.host.events.size();
    bool passed = s.send(from, MSG_TALK, talk(std::string(cue) + " hello"));
    for (std::size_t i = before; i < s.host.events.size(); ++i)
        if (s.host.events[i].kind == standin::EventKind::UserMessage)
            return false;
    return !passed;
}

// What the plug-in did wrong towards the host in events[from...], or "": private
// texts only to an operator who sent the message, texts, fan-outs and sends only
// to the sender, log lines under no user or the sender, releases only of live
// blocks, allocations only while (re)loading.
inline std::string misaddressed(const std::vector<standin::Event> &events, std::size_t from,
                                const ServerUserRec *sender, bool fromOperator,
                                bool loading = false) {
    bool reloaded = loading;
    bool allocated = false;
    for (std::size_t i = from; i < events.size(); ++i) {
        const standin::Event &e = events[i];
        switch (e.kind) {
        case standin::EventKind::PrivateMessage:
            if (e.user == nullptr || e.user != sender || !fromOperator)
                return "private text to someone but an operator who sent the message: " + e.text;
            reloaded |= e.text == "Reload of regular expressions complete";
            break;
        case standin::EventKind::UserMessage:
        case standin::EventKind::ToUser:
            if (e.user == nullptr || e.user != sender)
                return "text or fan-out to someone but the sender: " + e.text;
            break;
        case standin::EventKind::SendDraw:
        case standin::EventKind::SendUserDesc:
        case standin::EventKind::SendUserMove:
            if (e.to == nullptr || e.to != sender)
                return "message sent to someone but the sender";
            break;
        case standin::EventKind::Log:
            if (e.user != nullptr && e.user != sender)
                return "log line under another user: " + e.text;
            break;
        case standin::EventKind::Alloc: allocated = true; break;
        case standin::EventKind::Release:
            if (e.bad)
                return "release of a block that is not live";
            break;
        case standin::EventKind::Decrypt: break;
        }
    }
    if (allocated && !reloaded)
        return "allocation outside a load or reload";
    return "";
}

// The slowest message of one kind that a fuzz target has handed to the plug-in,
// printed when the program ends with what is needed to see why.
struct SlowestMessage {
    const char *name;
    double us = -1;
    std::string what;
    explicit SlowestMessage(const char *label) : name(label) {}
    ~SlowestMessage() {
        if (us >= 0)
            std::fprintf(stderr, "%s %.1f us: %s\n", name, us, what.c_str());
    }
    SlowestMessage(const SlowestMessage &) = delete;
    SlowestMessage &operator=(const SlowestMessage &) = delete;

    // describe() runs only for a new slowest one.
    template <typename Describe> void note(double took, Describe &&describe) {
        if (took > us) {
            us = took;
            what = describe();
        }
    }

    // For a call that changes nothing but the events it adds (a chat message,
    // no command): a new slowest time is taken twice more and the fastest
    // kept, so that a busy machine does not pass for a slow message.
    template <typename Call, typename Describe>
    void noteRepeatable(double took, std::vector<standin::Event> &events, Call &&again,
                        Describe &&describe) {
        for (int i = 0; i < 2 && took > us; ++i) {
            std::size_t n = events.size();
            auto start = std::chrono::steady_clock::now();
            again();
            took = std::min(took, std::chrono::duration<double, std::micro>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
            events.erase(events.begin() + static_cast<std::ptrdiff_t>(n), events.end());
        }
        note(took, describe);
    }
};

// Microseconds that call() takes; its result goes to result.
template <typename Call, typename Result> double timed(Call &&call, Result &result) {
    auto start = std::chrono::steady_clock::now();
    result = call();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// True when events[from...] tell the operator that the list was reloaded.
inline bool reloaded(const std::vector<standin::Event> &events, std::size_t from) {
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].kind == standin::EventKind::PrivateMessage &&
            events[i].text == "Reload of regular expressions complete")
            return true;
    return false;
}

// True when events[from...] answer an operator's command (only commands do).
inline bool answered(const std::vector<standin::Event> &events, std::size_t from) {
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].kind == standin::EventKind::PrivateMessage)
            return true;
    return false;
}

// One message of a fuzz target, as the message targets hand it over: placed
// at the end of a guarded block, handled under server.currentUser, timed and
// noted among the slowest. A verdict other than the message or null, a
// changed message, or a host call that the sender does not allow ends the
// program; the verdict is returned.
template <typename Block>
ClientMsg *handOver(const char *target, standin::Host &host, ServerState &server, void *plugin,
                    ServerUserPtr op, uint32_t code, const std::vector<unsigned char> &msg,
                    Block &block, SlowestMessage &chat, SlowestMessage &command) {
    auto *in = reinterpret_cast<ClientMsg *>(block.place(msg.data(), msg.size()));
    host.clearEvents();
    ClientMsg *out = nullptr;
    double took = timed([&] { return handleMessage(&server, plugin, in); }, out);
    // A reload here is of a small file of the target's own: its bytes count as none.
    fuzzbound::noteMessage(host.events.size(), took, reloaded(host.events, 0));
    auto describe = [&] {
        return standin::eventName(code) + " payload " +
               standin::quote({reinterpret_cast<const char *>(msg.data() + CLIENTMSG_HEADER_SIZE),
                               msg.size() - CLIENTMSG_HEADER_SIZE});
    };
    if (answered(host.events, 0))
        command.note(took, describe);
    else
        chat.noteRepeatable(
            took, host.events, [&] { return handleMessage(&server, plugin, in); }, describe);
    if (out != nullptr && out != in)
        __builtin_trap();
    if (std::memcmp(in, msg.data(), msg.size()) != 0)
        __builtin_trap();
    std::string wrong = misaddressed(host.events, 0, server.currentUser, server.currentUser == op);
    if (!wrong.empty()) {
        std::fprintf(stderr, "%s: %s\n", target, wrong.c_str());
        std::abort();
    }
    return out;
}

inline std::string compileError(const std::string &error, int line, const std::string &fn) {
    return "Error " + error + " in regular expression on line " + std::to_string(line) + " of " +
           fn;
}

struct Expected {
    std::vector<std::string> errors; // the compile-error lines, in file order
    std::size_t patterns = 0;        // the pieces that compile
};

// What the loader must make of a file's bytes, worked out apart from it: reads
// of at most 511 bytes up to a line feed, each numbered; the text of a read
// ends at its first NUL; '#' first is a comment; the line feed goes; empty
// lines are skipped; the rest is lower-cased and compiled.
inline Expected expectedLoad(const std::string &bytes, const std::string &fn) {
    Expected out;
    int lineno = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end + 1;
        end = std::min(end, at + 511);
        std::string piece = bytes.substr(at, end - at);
        at = end;
        ++lineno;
        piece = piece.substr(0, piece.find('\0'));
        if (!piece.empty() && piece[0] == '#')
            continue;
        if (!piece.empty() && piece.back() == '\n')
            piece.pop_back();
        if (piece.empty())
            continue;
        for (char &c : piece)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        RegExpDfa r{};
        if (vek_re_comp(&r, piece.c_str()) != 0)
            out.errors.push_back(compileError(r.error, lineno, fn));
        else
            ++out.patterns;
    }
    return out;
}

} // namespace hwrel

#endif // HUSHWARDEN_TESTS_RELIABILITY_DRIVER_H
