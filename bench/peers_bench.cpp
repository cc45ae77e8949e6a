// This engine against the ones an operator could pick instead, on what the
// plug-in does all day: a sound cue against banned lists of 0 to 20,000
// patterns, each screened message code, typical single patterns, adversarial
// patterns and the load of a list. Every verdict of a peer is checked equal to
// ours before anything is timed; a case whose verdicts differ is not timed and
// says so. scripts/run-bench.sh runs it and writes docs/performance.md.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/s-pluginapi.h"
#include "peers/alloc_count.h"
#include "peers/engines.h"
#include "peers/patterns.h"
#include "plugin/hushwarden.h"
#include "regexp/list.h"
#include "regexp/regexp.h"
#include "regexp/set.h"
#include "standin/standin.h"
#include "support/banned_file.h"
#include "support/repeat.h"

namespace {

using namespace peers;
using Clock = std::chrono::steady_clock;
using Message = std::vector<unsigned char>;

// timeLoop's index runs from 0 to 1023, so each array that a timed body indexes with it needs this
// many entries.
constexpr int kCuesInTurn = 1024;
const int kListSizes[] = {0, 20, 200, 2000, 20000};
// The kinds of list: the usual, with back references, with a middle closure
// one in eight and one in four.
enum Kind { kNoRef, kRefs, kMid8, kMid4 };
// The names stand in the order of enum Kind, because the kind is used directly as the index.
const char *kindName(int kind) {
    static const char *const names[] = {"noref", "refs", "mid8", "mid4"};
    return names[kind];
}
const int kCueLengths[] = {8, 31};

// One host for the whole run: the host operations talk to the newest Host, so
// every plug-in instance of the run shares this one.
struct World {
    standin::Host host;
    ServerState server{};
    ServerUserPtr alice = nullptr;
    World() {
        alice = host.addUser({"alice", 0, 1, 1, 0, {100, 100}});
        server.currentUser = alice;
    }
};
// Null until main sets it. Instance and the message cases use it unchecked, so no benchmark body
// may run before that.
World *g_world = nullptr;

// Counts the Alloc events that are in the host's log at this moment, so the number starts again
// from zero after clearEvents.
int64_t hostAllocsSoFar() {
    int64_t n = 0;
    for (const auto &e : g_world->host.events)
        n += e.kind == standin::EventKind::Alloc ? 1 : 0;
    return n;
}

// The parts of a cue's cost, each timed on its own. The walk is the one loop
// over the cue's bytes (the automata, and the index's keys beside the first)
// without any confirmation of what the keys found: this one function is what
// the walk case times.
int32_t walkCue(const ReListMatcher &list, const char *cue) {
    // A list without a set has no automata to walk, so there is nothing to time.
    if (list.set == nullptr)
        return RE_SET_NONE;
    ReKeyHits hits;
    // strnlen looks at most one byte past RE_CUE_LENGTH, enough to tell a longer text without
    // measuring it. The index is handed over only for a text that fits.
    const bool isCue = strnlen(cue, RE_CUE_LENGTH + 1) <= RE_CUE_LENGTH;
    // The sum is no verdict. It makes the result depend on both the automata and the keys found,
    // so the caller's DoNotOptimize keeps the work of both.
    return reSetFindKeys(list.set, isCue ? list.index : nullptr, cue, nullptr, &hits) +
           static_cast<int32_t>(hits.count);
}
// The list matcher's whole query, as the plug-in asks it with tracing off.
ReListVerdict queryCue(const ReListMatcher &list, ReListScratch &scratch, const char *cue) {
    return reListFind(&list, cue, 0, &scratch).verdict;
}

// A plug-in instance whose banned file holds `patterns`.
struct Instance {
    std::vector<std::string> args;
    std::vector<char *> argv;
    MyState *state = nullptr;
    int64_t listBytes = 0; // what the load took from the host
    double loadSeconds = 0;

    // Loads the plug-in through its real entry point with a file made from the patterns. The file
    // is written before the clock starts and the log is read after it stops, so loadSeconds covers
    // initializeServerPlugin alone.
    explicit Instance(const std::vector<std::string> &patterns) {
        hwtest::BannedFile file(bannedFileText(patterns));
        args = {"hushwarden.so", file.name()};
        // The pointers go into the strings of args, so args must be complete before this loop and
        // must not change afterwards.
        for (auto &a : args)
            argv.push_back(a.data());
        // The closing null that argv has by convention; the count of 2 passed below leaves it out.
        argv.push_back(nullptr);
        g_world->host.clearEvents();
        auto t0 = Clock::now();
        state = static_cast<MyState *>(initializeServerPlugin(7, 2, argv.data()));
        loadSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // What the load holds afterwards: its build scratch is given back.
        std::map<const void *, std::size_t> held;
        // Replays the log of this load: an Alloc enters its block, a Release takes it out again.
        // Blocks of 100 and 40 bytes with the second released leave 100. Failed allocations have
        // no block and are passed over, and an address used again takes its new size.
        for (const auto &e : g_world->host.events) {
            if (e.kind == standin::EventKind::Alloc && e.block != nullptr)
                held[e.block] = e.size;
            else if (e.kind == standin::EventKind::Release)
                held.erase(e.block);
        }
        for (const auto &[block, size] : held)
            listBytes += static_cast<int64_t>(size);
        g_world->host.clearEvents();
    }
    // Shuts down through g_world, which therefore has to outlive each Instance, the cached ones
    // destroyed at exit included.
    ~Instance() {
        shutdownServerPlugin(&g_world->server, state);
        g_world->host.clearEvents();
    }
    // A copy would shut the same state down twice, and its argv would point into the strings of
    // the other object.
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // Null means that the plug-in dropped the message. The host's events stay in the log, so the
    // caller can count them and a timed loop does not pay for clearing them.
    ClientMsg *handle(Message &msg) const {
        return handleMessage(&g_world->server, state, reinterpret_cast<ClientMsg *>(msg.data()));
    }
    bool passes(Message &msg) const {
        ClientMsg *out = handle(msg);
        g_world->host.clearEvents();
        return out != nullptr;
    }
};

// What the scanner hands the list: the cue lower-cased by the C locale's
// table, which the benchmark runs in.
std::string lowerCased(std::string text) {
    // tolower is defined for unsigned char values, so a byte above 127 must not reach it as a
    // negative char.
    for (char &ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

Message talk(const std::string &text) {
    return standin::makeMessage(MSG_TALK, standin::Bytes().text(text).b);
}

// The mean time of one call and how often it allocated, over the timed loop.
template <typename Body> void timeLoop(benchmark::State &st, Body body) {
    // Taken after the caller's setup, so that only allocations made during the loop are counted.
    int64_t before = allocCount().calls;
    std::size_t i = 0;
    for (auto _ : st) {
        body(i);
        // Wraps from 1023 to 0, so the calls go round the cues and do not repeat a single one that
        // the branch predictor could learn.
        i = (i + 1) % kCuesInTurn;
    }
    // 2,048 calls to the allocator over 1,024 iterations give 2. Where malloc cannot be wrapped
    // the counter is left out, since a 0 would read as a measurement.
    if (allocCounting())
        st.counters["mallocs_per_call"] =
            benchmark::Counter(static_cast<double>(allocCount().calls - before) /
                               static_cast<double>(st.iterations()));
}

// For a case that cannot be run, such as a missing peer. The caller has to return right after it,
// before its timed loop.
void skipped(benchmark::State &st, const std::string &why) {
    st.SkipWithError(("skipped: " + why).c_str());
}

// For a wrong or unexpected result. It also goes to stderr, so that it stands out from the cases
// that are merely skipped.
void mismatch(benchmark::State &st, const std::string &why) {
    std::fprintf(stderr, "\n*** VERDICT MISMATCH: %s\n", why.c_str());
    st.SkipWithError(("VERDICT MISMATCH: " + why).c_str());
}

// ---------------------------------------------------------------- banned lists

struct List {
    std::vector<BannedPattern> patterns;
    std::vector<std::string> texts;
    // The same list three ways: ours is the whole plug-in, direct the plain vek_re_exec loop that
    // serves as the reference, and peers the other engines.
    std::unique_ptr<Instance> ours;
    std::unique_ptr<OurList> direct;
    std::map<Peer, std::unique_ptr<ListMatcher>> peers;
    std::map<Peer, std::string> why;
};

// Builds each list once per run. The benchmark library may call one case several times with
// growing iteration counts, and many cases share a list, so loading 20,000 patterns each time
// would swamp the run. The reference stays valid while the cache grows, because the List is held
// by pointer.
List &list(int kind, int size) {
    static std::map<std::pair<int, int>, std::unique_ptr<List>> cache;
    auto &slot = cache[{kind, size}];
    if (!slot) {
        slot = std::make_unique<List>();
        slot->patterns = kind == kMid8   ? bannedListWithClosures(size, 8)
                         : kind == kMid4 ? bannedListWithClosures(size, 4)
                                         : bannedList(size, kind == kRefs);
        slot->texts = textsOf(slot->patterns);
        slot->ours = std::make_unique<Instance>(slot->texts);
        slot->direct = std::make_unique<OurList>(slot->texts);
    }
    return *slot;
}

// Builds a peer's matcher on first use. A failure is remembered in l.why just as a success is in
// l.peers, so a peer that refuses a list is asked only once.
ListMatcher *peerOf(List &l, Peer peer, std::string &why) {
    if (!l.peers.count(peer) && !l.why.count(peer)) {
        std::string reason;
        auto m = makeMatcher(peer, l.texts, reason);
        if (m)
            l.peers[peer] = std::move(m);
        else
            l.why[peer] = reason;
    }
    if (l.why.count(peer)) {
        why = l.why[peer];
        return nullptr;
    }
    return l.peers[peer].get();
}

struct Cues {
    // texts, lowered and messages run in parallel: entry i of each is the same cue as sent, as the
    // list sees it, and as a whole message.
    std::vector<std::string> texts;
    std::vector<std::string> lowered; // each text as the scanner hands it to the list
    std::vector<Message> messages;
    bool banned = false;
    std::string error; // why ours does not give the expected verdicts
    double hostAllocsPerCall = 0;
    double triedPerCue = 0; // plain patterns the matcher ran on, per cue
    double worstWork = 0;   // units of the list's budget that the costliest cue took
    double slotsPerCue = 0; // index slots read past its filter, per cue
    double foundPerCue = 0; // the index's candidates, per cue
};

// Makes the cues for one list, length and expected verdict, then puts each through three routes of
// this engine: the plug-in's message handler, the direct loop and the list's query. The first
// disagreement is kept in error, and the cases report it without timing anything.
Cues &cues(int kind, int size, int length, bool banned) {
    static std::map<std::tuple<int, int, int, bool>, std::unique_ptr<Cues>> cache;
    auto &slot = cache[{kind, size, length, banned}];
    if (slot)
        return *slot;
    slot = std::make_unique<Cues>();
    Cues &c = *slot;
    c.banned = banned;
    List &l = list(kind, size);
    if (banned) {
        // The direct loop decides what counts as banned. The seed depends on length and size, so a
        // run repeats its cues while different lists draw different ones.
        c.texts = bannedCues(
            l.patterns, length, kCuesInTurn,
            [&](const std::string &cue) { return l.direct->verdict(cue) == 1; },
            0xC0E5 + length * 7 + size);
    } else {
        // Clean for the longest list of the kind, so for every shorter one too.
        List &longest = list(kind, kind == kRefs ? 2000 : 20000);
        // Neither the seed nor the filter depends on size, so the lists of one kind are asked for
        // the same clean cues and their times can be compared.
        c.texts = cleanCues(
            length, kCuesInTurn,
            [&](const std::string &cue) { return longest.direct->verdict(cue) == 1; },
            0xC1EA + length);
    }
    int64_t allocs = 0;
    for (const auto &t : c.texts) {
        c.messages.push_back(talk(t));
        int64_t before = hostAllocsSoFar();
        bool passed = l.ours->passes(c.messages.back());
        allocs += hostAllocsSoFar() - before;
        // The state describes the message just handled. These figures are read before queryCue
        // below, which works on the same scratch.
        c.triedPerCue += l.ours->state->listTried;
        // The maximum, not a mean: one costly cue must stay visible among 1,024 cheap ones.
        c.worstWork = std::max(c.worstWork, static_cast<double>(l.ours->state->listWork));
        // A list may have no index; the two index figures then stay 0.
        if (l.ours->state->list.index != nullptr) {
            c.slotsPerCue += l.ours->state->listScratch.index.slotsRead;
            c.foundPerCue += l.ours->state->listScratch.index.foundCount;
        }
        // Equal flags are the wrong outcome: true and true is a banned cue that passed, false and
        // false a clean one that was dropped. Only the first error is kept.
        if (passed == banned && c.error.empty())
            c.error = "the message with cue '" + t + "' " + (passed ? "passed" : "was dropped") +
                      ", expected " + (banned ? "a drop" : "a pass");
        if ((l.direct->verdict(t) == 1) != banned && c.error.empty())
            c.error = "vek_re_exec on the list disagrees on '" + t + "'";
        c.lowered.push_back(lowerCased(t));
        const MyState &s = *l.ours->state;
        ReListScratch &scratch = l.ours->state->listScratch;
        if ((queryCue(s.list, scratch, c.lowered.back().c_str()) == reListMatch) != banned &&
            c.error.empty())
            c.error = "the list's query disagrees on '" + t + "'";
    }
    c.hostAllocsPerCall = static_cast<double>(allocs) / kCuesInTurn;
    // Until here these fields hold sums over the cues; worstWork is left as it is.
    c.triedPerCue /= kCuesInTurn;
    c.slotsPerCue /= kCuesInTurn;
    c.foundPerCue /= kCuesInTurn;
    return c;
}

// Every cue's verdict from the peer against ours; "" when all agree.
std::string checkPeer(ListMatcher &m, const Cues &c, const char *name) {
    // Stops at the first cue that differs. It compares with c.banned and not with a fresh run of
    // ours, which is enough because cues has already held ours to that value.
    for (const auto &t : c.texts) {
        int v = m.verdict(t);
        if (v < 0)
            return std::string(name) + " gave up on '" + t + "': " + m.error;
        if ((v == 1) != c.banned)
            return std::string(name) + (v == 1 ? " bans" : " lets through") + " '" + t +
                   "', ours " + (c.banned ? "bans it" : "lets it through");
    }
    return "";
}

// The list's part of a cue's cost apart from the message around it: the
// query alone, and the walk alone (the automata, nothing confirmed).
void registerCueParts(const std::string &base, int kind, int size, int length, bool banned) {
    // The closure copies its arguments, as it runs from main long after this function has
    // returned. The lists and cues are made inside it, so a case left out by a filter costs
    // nothing.
    benchmark::RegisterBenchmark((base + "ours-query").c_str(), [=](benchmark::State &st) {
        Cues &c = cues(kind, size, length, banned);
        if (!c.error.empty())
            return mismatch(st, c.error);
        // Not const, because the query writes into the instance's own scratch, the same one that
        // the message handler uses.
        MyState &s = *list(kind, size).ours->state;
        timeLoop(st, [&](std::size_t i) {
            benchmark::DoNotOptimize(queryCue(s.list, s.listScratch, c.lowered[i].c_str()));
        });
    });
    benchmark::RegisterBenchmark((base + "ours-walk").c_str(), [=](benchmark::State &st) {
        Cues &c = cues(kind, size, length, banned);
        if (!c.error.empty())
            return mismatch(st, c.error);
        const ReListMatcher &matcher = list(kind, size).ours->state->list;
        timeLoop(st, [&](std::size_t i) {
            benchmark::DoNotOptimize(walkCue(matcher, c.lowered[i].c_str()));
        });
        // Read after the loop; 0 stands for a list that has no set at all.
        st.counters["automata"] = matcher.set != nullptr ? matcher.set->automata : 0;
    });
}

void registerCueCases() {
    // Registers one group of cases for each kind, size, length and verdict: the whole message, the
    // query, the walk, the direct loop and each peer. Their names share a base, as in
    // cue/noref/200/31/clean/ours.
    for (int kind : {kNoRef, kRefs, kMid8, kMid4})
        for (int size : kListSizes) {
            if (kind == kRefs && (size < 200 || size > 2000))
                continue; // the lists with back references: 200 and 2,000 only
            // Relies on the enum's order: kMid8 and kMid4 come last. With no patterns they would
            // repeat the empty list of kNoRef.
            if (kind >= kMid8 && size == 0)
                continue;
            for (int length : kCueLengths)
                for (bool banned : {false, true}) {
                    // An empty list bans nothing, so no banned cue could be made for it.
                    if (banned && size == 0)
                        continue;
                    std::string base = std::string("cue/") + kindName(kind) + "/" +
                                       std::to_string(size) + "/" + std::to_string(length) + "/" +
                                       (banned ? "banned" : "clean") + "/";
                    benchmark::RegisterBenchmark(
                        (base + "ours").c_str(), [=](benchmark::State &st) {
                            // The first call builds the list and the cues; later calls of the same
                            // case take them from the caches. None of this is inside the timed
                            // loop.
                            Cues &c = cues(kind, size, length, banned);
                            if (!c.error.empty())
                                return mismatch(st, c.error);
                            Instance &inst = *list(kind, size).ours;
                            timeLoop(st, [&](std::size_t i) {
                                // Calls handle and not passes, which would add the clearing of the
                                // host's log to each timed call.
                                benchmark::DoNotOptimize(inst.handle(c.messages[i]));
                            });
                            st.counters["host_allocs_per_call"] = c.hostAllocsPerCall;
                            st.counters["tried_per_cue"] = c.triedPerCue;
                            st.counters["worst_work"] = c.worstWork;
                            st.counters["slots_per_cue"] = c.slotsPerCue;
                            st.counters["found_per_cue"] = c.foundPerCue;
                            st.counters["list_bytes"] = static_cast<double>(inst.listBytes);
                            st.counters["plain"] = inst.state->list.plainCount;
                        });
                    registerCueParts(base, kind, size, length, banned);
                    benchmark::RegisterBenchmark(
                        (base + "ours-exec").c_str(), [=](benchmark::State &st) {
                            Cues &c = cues(kind, size, length, banned);
                            if (!c.error.empty())
                                return mismatch(st, c.error);
                            OurList &direct = *list(kind, size).direct;
                            timeLoop(st, [&](std::size_t i) {
                                // Uses the cues as sent, not the lower-cased copies, since this is
                                // the route by which they were chosen.
                                benchmark::DoNotOptimize(direct.verdict(c.texts[i]));
                            });
                        });
                    for (Peer peer : kPeers)
                        benchmark::RegisterBenchmark(
                            (base + peerName(peer)).c_str(), [=](benchmark::State &st) {
                                // One map serves the closures of all these peer cases, so the key
                                // must name the whole case. It keeps the check of 1,024 cues from
                                // being repeated each time the library calls the case again.
                                static std::map<std::string, std::string> checked;
                                const std::string key = base + peerName(peer);
                                Cues &c = cues(kind, size, length, banned);
                                std::string why;
                                ListMatcher *m = peerOf(list(kind, size), peer, why);
                                if (m == nullptr)
                                    return skipped(st, why);
                                if (!checked.count(key))
                                    checked[key] = checkPeer(*m, c, peerName(peer));
                                if (!checked[key].empty())
                                    return mismatch(st, checked[key]);
                                timeLoop(st, [&](std::size_t i) {
                                    benchmark::DoNotOptimize(m->verdict(c.texts[i]));
                                });
                            });
                }
        }
}

// ---------------------------------------------------------------- messages

struct MessageCase {
    std::string code;
    // "drop" expects a null answer from the plug-in; both "pass" and "unscreened" expect the
    // message to come through.
    std::string path; // pass, drop, unscreened
    Message message;
};

// Builds the talk and whisper forms whose text is encoded. A whisper has a leading 32-bit field,
// which is the only difference between the two.
Message encoded(uint32_t code, const std::string &text, bool whisper) {
    standin::Bytes b;
    if (whisper)
        b.u32(2);
    // The length written is the text's plus 3, as much as this 16-bit field and the closing zero
    // take up: the 25 bytes of the hello text give 28.
    b.u16(static_cast<unsigned>(text.size() + 3)).bytes(standin::encodeCString(text)).zeros(1);
    return standin::makeMessage(code, b.b);
}

std::vector<MessageCase> messageCases() {
    using standin::Bytes;
    auto msg = [](uint32_t code, const Bytes &b) { return standin::makeMessage(code, b.b); };
    const std::string hello = "hello there, how are you?";
    const std::string faces = ":):):) hello";
    // Takes the pen first and the command second, while the message holds them the other way
    // round. The two draw cases differ only in the command.
    auto path = [](int pen, int cmd) {
        return Bytes().zeros(4).i16(cmd).zeros(4).i16(pen).i16(20).zeros(10 + 80);
    };
    // Each screened code has one message expected to pass and one expected to be dropped: face 3
    // and face 13, for example. The expectation is checked before timing, so a change in the
    // plug-in's limits shows up as a mismatch.
    return {
        {"talk", "pass", msg(MSG_TALK, Bytes().text(hello))},
        {"talk", "drop", msg(MSG_TALK, Bytes().text(faces))},
        {"xtlk", "pass", encoded(MSG_XTALK, hello, false)},
        {"xtlk", "drop", encoded(MSG_XTALK, faces, false)},
        {"whis", "pass", msg(MSG_WHISPER, Bytes().u32(2).text(hello))},
        {"whis", "drop", msg(MSG_WHISPER, Bytes().u32(2).text(faces))},
        {"xwis", "pass", encoded(MSG_XWHISPER, hello, true)},
        {"xwis", "drop", encoded(MSG_XWHISPER, faces, true)},
        {"gmsg", "pass", msg(MSG_GMSG, Bytes().text(hello))},
        {"gmsg", "drop", msg(MSG_GMSG, Bytes().text(faces))},
        {"rmsg", "pass", msg(MSG_RMSG, Bytes().text(hello))},
        {"rmsg", "drop", msg(MSG_RMSG, Bytes().text(faces))},
        {"draw", "pass", msg(MSG_DRAW, path(3, DC_Path))},
        {"draw", "drop", msg(MSG_DRAW, path(3, DC_Shape))},
        {"uLoc", "pass", msg(MSG_USERMOVE, Bytes().i16(200).i16(300))},
        {"uLoc", "drop", msg(MSG_USERMOVE, Bytes().i16(400).i16(20))},
        {"usrD", "pass", msg(MSG_USERDESC, Bytes().i16(1).i16(1).i32(0))},
        {"usrD", "drop", msg(MSG_USERDESC, Bytes().i16(13).i16(1).i32(0))},
        {"usrF", "pass", msg(MSG_USERFACE, Bytes().i16(3))},
        {"usrF", "drop", msg(MSG_USERFACE, Bytes().i16(13))},
        {"usrC", "pass", msg(MSG_USERCOLOR, Bytes().i16(3))},
        {"usrC", "drop", msg(MSG_USERCOLOR, Bytes().i16(16))},
        {"usrP", "pass", msg(MSG_USERPROP, Bytes().i32(0))},
        {"usrP", "drop", msg(MSG_USERPROP, Bytes().i32(10))},
        {"mPrp", "pass", msg(MSG_PROPMOVE, Bytes().i32(1).i16(100).i16(100))},
        {"mPrp", "drop", msg(MSG_PROPMOVE, Bytes().i32(1).i16(100).i16(512))},
        {"nPrp", "pass", msg(MSG_PROPNEW, Bytes().zeros(8).i16(100).i16(100))},
        {"nPrp", "drop", msg(MSG_PROPNEW, Bytes().zeros(8).i16(384).i16(100))},
        {"blow", "unscreened", msg(HW_EVENT_CODE('b', 'l', 'o', 'w'), Bytes().zeros(8))},
    };
}

// The floor: what any dispatch on the code costs, with nothing screened.
[[gnu::noinline]] ClientMsg *screenedStub(ClientMsg *m) {
    // An empty instruction that claims to read m and touch memory. Together with noinline it keeps
    // the compiler from removing the call and with it the switch.
    asm volatile("" ::"r"(m) : "memory");
    return m;
}
[[gnu::noinline]] ClientMsg *bareSwitch(ServerState *, void *pluginData, ClientMsg *m) {
    if (pluginData == nullptr)
        return m;
    uint32_t code;
    // Copies the first four bytes instead of reading through a cast, which keeps clear of
    // alignment and aliasing rules.
    std::memcpy(&code, m, sizeof code);
    switch (code) {
    case MSG_TALK:
    case MSG_XTALK:
    case MSG_WHISPER:
    case MSG_XWHISPER:
    case MSG_GMSG:
    case MSG_RMSG:
    case MSG_DRAW:
    case MSG_USERMOVE:
    case MSG_USERDESC:
    case MSG_USERFACE:
    case MSG_USERCOLOR:
    case MSG_USERPROP:
    case MSG_PROPMOVE:
    case MSG_PROPNEW: return screenedStub(m);
    default: return m;
    }
}

void registerMessageCases() {
    // One plug-in with an empty banned file serves these cases, so they time the handling of the
    // message and not a list. It is made when the first of them runs.
    static std::unique_ptr<Instance> inst;
    auto instance = []() -> Instance & {
        if (!inst)
            inst = std::make_unique<Instance>(std::vector<std::string>{});
        return *inst;
    };
    benchmark::RegisterBenchmark("floor/switch/blow", [=](benchmark::State &st) {
        Message m = standin::makeMessage(HW_EVENT_CODE('b', 'l', 'o', 'w'), Message(8));
        void *data = instance().state;
        timeLoop(st, [&](std::size_t) {
            benchmark::DoNotOptimize(
                bareSwitch(&g_world->server, data, reinterpret_cast<ClientMsg *>(m.data())));
        });
    });
    for (const MessageCase &mc : messageCases()) {
        std::string name = "msg/" + mc.code + "/" + mc.path;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &st) {
            // A fresh copy, because the captured one is const inside the closure and handle takes
            // a message it may write to.
            Message m = mc.message;
            Instance &in = instance();
            int64_t before = hostAllocsSoFar();
            // One call outside the timing gives both the verdict to check and the number of host
            // allocations. The log must not be cleared between the two counts.
            bool passed = in.handle(m) != nullptr;
            int64_t hostAllocs = hostAllocsSoFar() - before;
            g_world->host.clearEvents();
            if (passed != (mc.path != "drop"))
                return mismatch(st,
                                "the message " + std::string(passed ? "passed" : "was dropped"));
            timeLoop(st, [&](std::size_t) {
                benchmark::DoNotOptimize(in.handle(m));
                // Keeps the log from growing over millions of calls. A message that logs nothing
                // pays only for the test.
                if (!g_world->host.events.empty())
                    g_world->host.clearEvents();
            });
            st.counters["host_allocs_per_call"] = static_cast<double>(hostAllocs);
        });
    }
}

// ---------------------------------------------------------------- typical patterns

void registerTypicalCases() {
    int n = 0;
    for (const Typical &t : typicalPatterns()) {
        // Room for the running number, which puts the patterns into the report in their listed
        // order: typical/01-, typical/02- and so on.
        char index[16];
        std::snprintf(index, sizeof index, "%02d", ++n);
        std::string base = "typical/" + std::string(index) + "-" + t.name + "/";
        benchmark::RegisterBenchmark((base + "ours").c_str(), [=](benchmark::State &st) {
            RegExpDfa dfa;
            if (vek_re_comp(&dfa, t.pattern.c_str()) != 0)
                return mismatch(st, std::string("does not compile: ") + dfa.error);
            RegExpMatches m;
            timeLoop(st, [&](std::size_t) {
                benchmark::DoNotOptimize(vek_re_exec(&dfa, t.subject.c_str(), &m));
            });
            // One more call after the loop supplies the label, so the timed body does not have to
            // store its result.
            st.SetLabel(vek_re_exec(&dfa, t.subject.c_str(), &m) ? "match" : "no match");
        });
        benchmark::RegisterBenchmark((base + "pcre2-jit").c_str(), [=](benchmark::State &st) {
            std::string why;
            // With pcre2Free as the deleter, each early return below frees the pattern.
            std::unique_ptr<Pcre2Pattern, void (*)(Pcre2Pattern *)> p(pcre2Compile(t.pattern, why),
                                                                      pcre2Free);
            if (!p)
                return skipped(st, why);
            OurList ours({t.pattern});
            // ours.verdict gives 0 or 1, so a -1 from PCRE2 counts as a difference too and is not
            // timed.
            if (pcre2Match(p.get(), t.subject) != ours.verdict(t.subject))
                return mismatch(st, "PCRE2 and ours differ on '" + t.subject + "'");
            timeLoop(
                st, [&](std::size_t) { benchmark::DoNotOptimize(pcre2Match(p.get(), t.subject)); });
        });
    }
}

// ---------------------------------------------------------------- adversarial patterns

// What a capped run in a child process found.
struct Outcome {
    // Sent through a pipe as raw bytes, so it must stay plain data: the error is a fixed array
    // because a std::string would carry a pointer into the child's memory.
    double secondsPerCall = 0;
    int verdict = 0; // 1, 0, -1 (the engine gave up)
    long calls = 0;
    char error[200] = "";
};

// atof returns 0 for text that is no number, so an unset, malformed, zero or negative value gives
// the default of 2 seconds.
double capSeconds() {
    const char *s = std::getenv("HW_BENCH_CAP_SECONDS");
    return s != nullptr && std::atof(s) > 0 ? std::atof(s) : 2.0;
}

// Runs `call` in a child, repeated for about 50 ms, killed after the cap: some
// of these engines cannot be interrupted, and some of them crash.
Outcome runInChild(const std::function<int(std::string &)> &call, bool &finished,
                   std::string &death) {
    finished = false;
    Outcome o;
    int fds[2];
    if (pipe(fds) != 0) {
        death = "pipe failed";
        return o;
    }
    // Empties the stdio buffers before the fork, so that the child does not inherit unwritten
    // output and print it again.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        death = "fork failed";
        return o;
    }
    if (pid == 0) {
        close(fds[0]);
        std::string error;
        auto t0 = Clock::now();
        double elapsed = 0;
        // Runs at least once and stops early when the engine gives up. A call of 20 ms runs three
        // times, as 40 ms is still under the limit, and the mean is taken over those three.
        do {
            o.verdict = call(error);
            ++o.calls;
            elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        } while (elapsed < 0.05 && o.verdict >= 0);
        o.secondsPerCall = elapsed / static_cast<double>(o.calls);
        std::snprintf(o.error, sizeof o.error, "%s", error.c_str());
        // The struct is a few hundred bytes, small enough for a pipe to take in one piece, so the
        // parent reads either the whole of it or nothing.
        ssize_t written = write(fds[1], &o, sizeof o);
        // _exit skips the static destructors and exit handlers, which would otherwise shut down
        // the child's copies of the cached plug-in instances.
        _exit(written == static_cast<ssize_t>(sizeof o) ? 0 : 1);
    }
    // The parent must give up its write end. Then a child that crashes closes the last one, and
    // poll wakes at once instead of waiting out the cap.
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(capSeconds() * 1000));
    // Finished means that a whole Outcome arrived. At a timeout poll returns 0 and the read is not
    // tried.
    finished = ready > 0 && read(fds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    close(fds[0]);
    int status = 0;
    // Harmless if the child has already crashed: until waitpid collects it the pid is still its
    // own, and its exit status does not change.
    if (!finished)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    // SIGKILL is the signal sent above, so it is read as the timeout; any other signal is a crash
    // of the engine. The seconds are printed as a whole number, 2.5 as 2.
    if (!finished)
        death = WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL
                    ? "crashed: signal " + std::to_string(WTERMSIG(status))
                    : "timeout: > " + std::to_string(static_cast<int>(capSeconds())) + " s";
    return o;
}

// Runs `call` in a child, repeated for about 50 ms, killed after the cap: some
// of these engines cannot be interrupted, and some of them crash.
void cappedRun(benchmark::State &st, const std::function<int(std::string &)> &call) {
    bool finished = false;
    std::string death;
    Outcome o;
    for (auto _ : st) {
        o = runInChild(call, finished, death);
        // A run that did not finish is entered with the cap as its time, which is a lower bound;
        // the label says so.
        st.SetIterationTime(finished ? o.secondsPerCall : capSeconds());
    }
    st.counters["calls_in_child"] = static_cast<double>(finished ? o.calls : 0);
    st.counters["cap_seconds"] = capSeconds();
    // The unfinished case has to be tested first, because o then holds no result. The subjects are
    // made not to match, so a verdict of 1 is an error of the engine.
    if (!finished)
        st.SetLabel(death);
    else if (o.verdict < 0)
        st.SetLabel(std::string("limit: ") + o.error);
    else if (o.verdict == 1)
        mismatch(st, "the engine finds a match where there is none");
    else
        st.SetLabel("ok");
}

// Gives a cue of 31 bytes either way: a subject that already starts with ')' is used whole, any
// other gets a ')' in front of its 30-byte form.
std::string cueOf(const Adversarial &a) {
    std::string s = a.subject(31);
    return s[0] == ')' ? s : std::string(")").append(a.subject(30));
}

void registerAdversarialCases() {
    const int lengths[] = {31, 1024, 32768, 1 << 20};
    // Manual time, because the figure comes from the child, and one iteration, because the child
    // already repeats the call.
    auto capped = [](const std::string &name, std::function<void(benchmark::State &)> fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->UseManualTime()->Iterations(1);
    };
    for (const Adversarial &a : adversarialPatterns()) {
        // A pattern with a back reference is run at 31 bytes only. The others run at each length
        // up to 1,048,576.
        std::vector<int> sizes;
        for (int n : lengths)
            if (!a.hasRef || n == 31)
                sizes.push_back(n);
        // Adds the length that the peers are run on, so that ours has a figure to set beside
        // theirs. It goes in at its sorted place: 100 would give 31, 100, 1024 and so on.
        if (!a.hasRef && std::find(sizes.begin(), sizes.end(), a.canonicalLength) == sizes.end())
            sizes.insert(std::lower_bound(sizes.begin(), sizes.end(), a.canonicalLength),
                         a.canonicalLength);
        for (int n : sizes) {
            capped("adv/" + a.id + "/exec/ours/" + std::to_string(n), [=](benchmark::State &st) {
                RegExpDfa dfa;
                if (vek_re_comp(&dfa, a.pattern.c_str()) != 0)
                    return mismatch(st, std::string("does not compile: ") + dfa.error);
                std::string subject = a.subject(n);
                st.counters["subject_bytes"] = n;
                // The number of items that the translator reads from the pattern, for relating the
                // time to its size.
                st.counters["program_items"] = static_cast<double>(parse(a.pattern).items.size());
                cappedRun(st, [&](std::string &) {
                    RegExpMatches m;
                    return vek_re_exec(&dfa, subject.c_str(), &m);
                });
            });
        }
        capped("adv/" + a.id + "/list/ours/31", [=](benchmark::State &st) {
            // Loaded in the parent, before the fork, so the cap and the time cover the handling of
            // the message and not the load.
            Instance inst({a.pattern});
            Message m = talk(cueOf(a));
            cappedRun(st, [&](std::string &) { return inst.handle(m) == nullptr ? 1 : 0; });
        });
        for (Peer peer : kPeers) {
            std::string name =
                "adv/" + a.id + "/exec/" + peerName(peer) + "/" + std::to_string(a.canonicalLength);
            capped(name, [=](benchmark::State &st) {
                std::string why;
                // Built in the parent as well: the cap guards the match, not the compilation.
                auto m = makeMatcher(peer, {a.pattern}, why);
                if (!m)
                    return skipped(st, why);
                std::string subject = a.subject(a.canonicalLength);
                cappedRun(st, [&](std::string &error) {
                    int v = m->verdict(subject);
                    // Copied out in the child, where the matcher ran; the parent's own m->error
                    // never changes.
                    error = m->error;
                    return v;
                });
            });
        }
    }
    // The same cue through a list of one ordinary pattern, for comparison.
    capped("adv/baseline-literal/list/ours/31", [](benchmark::State &st) {
        Instance inst({"fart"});
        // 31 bytes, the length that cueOf also gives, and no byte of it can begin the pattern.
        Message m = talk(")" + std::string(30, 'a'));
        cappedRun(st, [&](std::string &) { return inst.handle(m) == nullptr ? 1 : 0; });
    });
}

// ---------------------------------------------------------------- loading a list

std::vector<std::string> textsOfKind(int kind, int size) {
    // Any kind other than the two with middle closures, kRefs among them, gives the usual list
    // without back references.
    return textsOf(kind == kMid8   ? bannedListWithClosures(size, 8)
                   : kind == kMid4 ? bannedListWithClosures(size, 4)
                                   : bannedList(size, false));
}

void registerLoadCases() {
    for (int kind : {kNoRef, kMid8})
        for (int size : {20, 200, 2000, 20000}) {
            std::string base =
                std::string("load/") + kindName(kind) + "/" + std::to_string(size) + "/";
            benchmark::RegisterBenchmark((base + "ours").c_str(), [=](benchmark::State &st) {
                auto texts = textsOfKind(kind, size);
                int64_t bytes = 0;
                for (auto _ : st) {
                    Instance inst(texts); // times initializeServerPlugin alone
                    st.SetIterationTime(inst.loadSeconds);
                    // The last iteration's value stands for all of them, as each loads the same
                    // file.
                    bytes = inst.listBytes;
                }
                st.counters["memory_bytes"] = static_cast<double>(bytes);
            })->UseManualTime();
            // The peers load only the usual list, and only up to 2,000 patterns. This engine's own
            // case is already registered at this point.
            if (kind != kNoRef || size == 20000)
                continue;
            for (Peer peer : kPeers)
                benchmark::RegisterBenchmark((base + peerName(peer)).c_str(), [=](benchmark::State
                                                                                      &st) {
                    auto texts = textsOfKind(kind, size);
                    PeerList translated;
                    std::string why;
                    // Translated once before the loop, so a peer's time covers its own compilation
                    // and not the rewriting of the patterns.
                    if (!translateList(peer, texts, translated, why))
                        return skipped(st, why);
                    int64_t bytes = 0;
                    for (auto _ : st) {
                        int64_t before = allocCount().liveBytes;
                        auto t0 = Clock::now();
                        auto m = buildMatcher(peer, translated, why);
                        st.SetIterationTime(
                            std::chrono::duration<double>(Clock::now() - t0).count());
                        // Read while m is alive, so it shows what the finished list keeps; memory
                        // freed during the build is not in it. m is destroyed at the end of the
                        // iteration, so each one starts afresh.
                        bytes = allocCount().liveBytes - before;
                        if (!m)
                            return skipped(st, why);
                    }
                    if (allocCounting())
                        st.counters["memory_bytes"] = static_cast<double>(bytes);
                })->UseManualTime();
        }
}

// ---------------------------------------------------------------- hostile files

// Files that stalled a load or a message: the load's time and memory, and one
// cue's time, with the work it cost the list and whether it ran out.
struct Hostile {
    const char *id;
    std::vector<std::string> patterns;
    std::string cue;
};

std::vector<Hostile> hostileFiles() {
    auto many = [](const std::string &line, int n) { return std::vector<std::string>(n, line); };
    // a* to z* over and over, 100 closures in all; the last one is v*, since 99 % 26 is 21.
    std::string letterClosures;
    for (int i = 0; i < 100; ++i)
        letterClosures += std::string(1, static_cast<char>('a' + i % 26)) + "*";
    std::vector<std::string> words;
    // A fixed seed, so that each run loads the same 20,000 words of 3 to 8 letters.
    Rng rng(5);
    for (int i = 0; i < 20000; ++i) {
        std::string w;
        for (int j = 0, n = 3 + static_cast<int>(rng() % 6); j < n; ++j)
            w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    // None of the cues run against this pattern holds a digit, so the closures can take any part
    // of the cue and still never reach a match.
    const std::string dots = hwtest::repeat(".*", 250) + "[0-9]";
    std::vector<std::string> dotsRef = many(dots, 100);
    // The same hundred lines plus one with a back reference, to show what that one line does to
    // the list.
    dotsRef.push_back("(b)\\1");
    const std::string a29b = ")" + std::string(29, 'a') + "b";
    // A thread's step over a long run of closures walks all of them: the
    // build's bound charges each step by the items it walks.
    const std::string aStars = hwtest::repeat("a*", 254) + "z";
    // As long as aStars, 254 closures and a z, but each with its own first letter, b to z and then
    // A to Y, so that no two patterns are equal.
    std::vector<std::string> led;
    for (int i = 0; i < 50; ++i)
        led.push_back(std::string(1, static_cast<char>(i < 25 ? 'b' + i : 'A' + i - 25)) + "*" +
                      hwtest::repeat("a*", 253) + "z");
    // The expected trouble lies in the pairing of pattern and cue. For ref-calls-20000 the cue
    // alternates a and b, so no byte equals its neighbour and the back reference fails at each
    // place it is tried.
    return {
        {"a-stars-50", many(aStars, 50), a29b},
        {"a-stars-1000", many(aStars, 1000), a29b},
        {"led-closures-50", led, a29b},
        {"memo-230",
         {"^\\)(a*)(a*)(a*)(a*)(a*)(a*)[0-9]" + hwtest::repeat("b*", 230) + "\\1\\2\\3\\4\\5\\6"},
         ")" + std::string(29, 'a') + "1"},
        {"dots-100", many(dots, 100), a29b},
        {"dots-5000", many(dots, 5000), a29b},
        {"dots-20000", many(dots, 20000), a29b},
        {"dots-100-then-ref", dotsRef, a29b},
        {"ref-calls-20000", many("\\)(.)\\1" + hwtest::repeat("a*", 250), 20000),
         ")" + hwtest::repeat("ab", 15)},
        {"letter-closures-5", many("^\\)" + letterClosures + "$", 5),
         ")" + hwtest::repeat("ab", 15)},
        {"letter-closures-20", many("^\\)" + letterClosures + "$", 20),
         ")" + hwtest::repeat("ab", 15)},
        {"random-words-20000", words, ")windchimesatduskoverthehills"},
    };
}

void registerHostileCases() {
    for (const Hostile &h : hostileFiles()) {
        const std::string base = std::string("hostile/") + h.id + "/";
        benchmark::RegisterBenchmark((base + "load").c_str(),
                                     [=](benchmark::State &st) {
                                         int64_t bytes = 0;
                                         for (auto _ : st) {
                                             Instance inst(h.patterns);
                                             st.SetIterationTime(inst.loadSeconds);
                                             bytes = inst.listBytes;
                                         }
                                         st.counters["memory_bytes"] = static_cast<double>(bytes);
                                         // The banned file's size, one newline added to each
                                         // pattern. For dots-100 that is 505 bytes and a newline,
                                         // 506, times 100: 50,600.
                                         size_t file = 0;
                                         for (const std::string &p : h.patterns)
                                             file += p.size() + 1;
                                         st.counters["file_bytes"] = static_cast<double>(file);
                                     })
            ->UseManualTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark((base + "cue").c_str(), [=](benchmark::State &st) {
            // Loaded once outside the timed loop, which then measures a single message against the
            // finished list.
            Instance inst(h.patterns);
            Message m = talk(h.cue);
            for (auto _ : st)
                benchmark::DoNotOptimize(inst.handle(m));
            // The state keeps the figures of the last message handled; as the loop sends the same
            // cue each time, they stand for each call.
            st.counters["work"] = static_cast<double>(inst.state->listWork);
            st.counters["over_budget"] = inst.state->listOverBudget;
            st.counters["plain"] = inst.state->list.plainCount;
        });
    }
}

} // namespace

// The order matters: the world first, since the cases use it when they run, then registration,
// which only stores closures, then the run. Registration comes before Initialize, but the library
// applies its name filter at the run.
int main(int argc, char **argv) {
    // Kept to the very end: cached plug-in instances shut down at exit through it.
    g_world = new World;
    for (Peer peer : kPeers) {
        std::string why = peerMissing(peer);
        if (!why.empty())
            std::fprintf(stderr, "note: %s is skipped: %s\n", peerName(peer), why.c_str());
    }
    benchmark::AddCustomContext("alloc_counting", allocCounting() ? "yes" : "no");
    for (Peer peer : kPeers)
        if (!peerVersion(peer).empty())
            benchmark::AddCustomContext(std::string("version_") + peerName(peer),
                                        peerVersion(peer));
    benchmark::AddCustomContext("word_boundary_note", kAsciiWordNote);
    registerMessageCases();
    registerCueCases();
    registerTypicalCases();
    registerAdversarialCases();
    registerLoadCases();
    registerHostileCases();
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv; whatever is left is a mistyped option and
    // ends the program before anything is run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
