// Test support for the chat path: a banned sound-name file in a temporary
// folder, and a compact rendering of what reached the log and the users.
#ifndef HUSHWARDEN_TESTS_SOUND_CHAT_SUPPORT_H
#define HUSHWARDEN_TESTS_SOUND_CHAT_SUPPORT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/banned_file.h"
#include "support/harness.h"

namespace hwtest {

// "log [tag] text", "log alice [tag] text" (with a user), "private op: text",
// "message alice: text"; other visible events as the stand-in host renders them.
inline std::vector<std::string> said(const std::vector<standin::Event> &events) {
    std::vector<std::string> out;
    for (const auto &e : visible(events)) {
        switch (e.kind) {
        case standin::EventKind::Log:
            out.push_back("log " + (e.user ? standin::Host::nameOf(e.user) + " " : "") + "[" +
                          e.tag + "] " + e.text);
            break;
        case standin::EventKind::PrivateMessage:
            out.push_back("private " + standin::Host::nameOf(e.user) + ": " + e.text);
            break;
        case standin::EventKind::UserMessage:
            out.push_back("message " + standin::Host::nameOf(e.user) + ": " + e.text);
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

inline std::size_t listSize(const MyState *state) {
    std::size_t n = 0;
    for (const REList *node = state->reList; node != nullptr; node = node->next)
        ++n;
    return n;
}

// The in-order walk: the expression number of the first node whose pattern
// vek_re_exec matches against cue, or 0.
inline int firstInOrder(const MyState *state, const char *cue) {
    RegExpMatches m{};
    int i = 0;
    for (const REList *node = state->reList; node != nullptr; node = node->next) {
        ++i;
        RegExpDfa copy = node->dfa;
        if (vek_re_exec(&copy, cue, &m) != 0)
            return i;
    }
    return 0;
}

// The expression number that a match trace names, or 0 when none was traced.
inline int traced(const std::vector<standin::Event> &events) {
    for (const auto &e : events)
        if (e.kind == standin::EventKind::Log && e.text.rfind("expression ", 0) == 0)
            return std::stoi(e.text.substr(11));
    return 0;
}

} // namespace hwtest

#endif // HUSHWARDEN_TESTS_SOUND_CHAT_SUPPORT_H
