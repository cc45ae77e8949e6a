// The walk over every sound cue at once: a compiled pattern's states, byte
// class by byte class, for the exact answers of hushwarden-re check.
#include "tools/cue_walk.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <unordered_set>
#include <vector>

#include "regexp/program.h"
#include "sound/sound.h"
#include "standin/standin.h"

namespace hwtools {
namespace {

// A set of states, held in place: a program of VEK_RE_DFA_SIZE bytes has
// fewer items than that, so the walk never allocates a set.
constexpr std::size_t kMaxWords = VEK_RE_DFA_SIZE / 64 + 1;
template <std::size_t N> using Bits = std::array<uint64_t, N>;

// One item of a program: a test on a byte, an assertion, or a closure over a test.
struct Item {
    ReOp op = END;
    unsigned char c = 0;
    const unsigned char *set = nullptr;
    bool closure = false;
};

struct Nfa {
    std::vector<Item> items; // the END after the last one is state items.size()
    const unsigned char *chrtyp = nullptr;
};

bool accepts(const Item &it, unsigned char b) {
    switch (it.op) {
    case CHR: return b == it.c;
    case ANY: return b != 0;
    case CCL: return b != 0 && setHas(it.set, b);
    case NCL: return b != 0 && !setHas(it.set, b);
    case END:
    case BOL:
    case EOL:
    case BOT:
    case EOT:
    case BOW:
    case EOW:
    case REF:
    case CLOSURE: break;
    }
    return false;
}

// nullopt for a back reference or a damaged program.
std::optional<Nfa> parse(const RegExpDfa &p) {
    Nfa nfa;
    nfa.chrtyp = p.chrtyp;
    ReItem it;
    for (unsigned at = 0;; at += it.length) {
        if (reDecode(p.dfa, at, &it) != nullptr || it.op == REF ||
            nfa.items.size() + 1 >= kMaxWords * 64)
            return std::nullopt;
        if (it.op == END)
            return nfa;
        nfa.items.push_back({it.item, it.operand, it.set, it.op == CLOSURE});
    }
}

template <std::size_t N> bool has(const Bits<N> &s, std::size_t i) {
    return (s[i / 64] >> (i % 64)) & 1u;
}
template <std::size_t N> void put(Bits<N> &s, std::size_t i) {
    s[i / 64] |= uint64_t{1} << (i % 64);
}

// One program's part of the walk.
// N words hold every state of the program (see walkWith).
template <std::size_t N> struct Track {
    const Nfa *nfa = nullptr;
    std::vector<std::size_t> *work = nullptr; // scratch of close, kept between calls
    static Bits<N> empty() { return Bits<N>{}; }
    bool word(unsigned char b) const { return setHas(nfa->chrtyp, b); }

    // The states reachable without consuming, at a position whose byte is cur
    // (0 at the end); true when the END is among them.
    bool close(Bits<N> &s, int pos, bool prevWord, unsigned char cur, bool atEnd) const {
        work->clear();
        for (std::size_t i = 0; i <= nfa->items.size(); ++i)
            if (has(s, i))
                work->push_back(i);
        bool end = false;
        auto add = [&](std::size_t i) {
            if (!has(s, i)) {
                put(s, i);
                work->push_back(i);
            }
        };
        while (!work->empty()) {
            std::size_t i = work->back();
            work->pop_back();
            if (i == nfa->items.size()) {
                end = true;
                continue;
            }
            const Item &it = nfa->items[i];
            // A closure may stop after no repetition; a consuming item waits for a byte.
            bool pass = it.closure || (!reConsumes(it.op) &&
                                       reHolds(it.op, pos == 0, prevWord, atEnd, word(cur)));
            if (pass)
                add(i + 1);
        }
        return end;
    }

    Bits<N> step(const Bits<N> &s, unsigned char b) const {
        Bits<N> next = empty();
        for (std::size_t i = 0; i < nfa->items.size(); ++i) {
            const Item &it = nfa->items[i];
            if (has(s, i) && reConsumes(it.op) && accepts(it, b))
                put(next, it.closure ? i : i + 1);
        }
        return next;
    }
};

// What the walk looks for, in terms of whether A and B have matched.
struct Goal {
    std::function<bool(bool, bool)> prune; // no cue with this prefix can be the one
    std::function<bool(bool, bool)> early; // this prefix already is the one
    std::function<bool(bool, bool)> atEnd; // the cue ending here is the one
};

constexpr std::size_t kMaxStates = 50000;

// The lowest name byte of each class of bytes that every test of both
// programs treats alike: the classes split test by test, a byte at a time.
std::vector<unsigned char> splitClasses(const CueShape &shape, const Nfa &a, const Nfa &b) {
    std::array<int, 256> cls{};
    int count = 1;
    auto split = [&](auto takes) {
        std::vector<int> renamed(static_cast<std::size_t>(2 * count), -1);
        int next = 0;
        for (int v = 1; v < 256; ++v) {
            auto byte = static_cast<unsigned char>(v);
            if (!shape.nameBytes[byte])
                continue;
            int &to = renamed[static_cast<std::size_t>(2 * cls[byte] + (takes(byte) ? 1 : 0))];
            if (to < 0)
                to = next++;
            cls[byte] = to;
        }
        count = std::max(next, 1);
    };
    split([&](unsigned char c) { return setHas(a.chrtyp, c); });
    split([&](unsigned char c) { return setHas(b.chrtyp, c); });
    for (const Nfa *n : {&a, &b})
        for (const Item &it : n->items)
            if (reConsumes(it.op))
                split([&](unsigned char c) { return accepts(it, c); });
    std::vector<unsigned char> lowest;
    std::vector<bool> taken(static_cast<std::size_t>(count), false);
    for (int v = 1; v < 256; ++v) {
        auto byte = static_cast<unsigned char>(v);
        if (shape.nameBytes[byte] && !taken[static_cast<std::size_t>(cls[byte])]) {
            taken[static_cast<std::size_t>(cls[byte])] = true;
            lowest.push_back(byte);
        }
    }
    return lowest;
}

template <std::size_t N> class Walker {
  public:
    Walker(const CueShape &shape, const Nfa &a, const Nfa &b, Goal goal)
        : shape_(shape), goal_(std::move(goal)) {
        a_.nfa = &a;
        b_.nfa = &b;
        a_.work = &work_;
        b_.work = &work_;
        // Name bytes that every test of both programs treats alike form one
        // class, its lowest byte standing for it; the classes in the order of
        // their tests' outcomes.
        std::map<std::vector<bool>, unsigned char> classes;
        for (unsigned char byte : splitClasses(shape, a, b)) {
            std::vector<bool> sig = {a_.word(byte), b_.word(byte)};
            for (const Nfa *n : {&a, &b})
                for (const Item &it : n->items)
                    sig.push_back(reConsumes(it.op) && accepts(it, byte));
            classes.emplace(sig, byte);
        }
        for (const auto &[sig, byte] : classes)
            reps_.push_back(byte);
    }

    Answer run() {
        if (walk(0, false, a_.empty(), false, b_.empty(), false))
            return Answer::Yes;
        return overflow_ ? Answer::Unknown : Answer::No;
    }
    const std::string &path() const { return path_; }

  private:
    bool walk(int pos, bool prevWord, const Bits<N> &sa, bool ma, const Bits<N> &sb, bool mb) {
        if (pos > 0) { // the cue may end here
            Bits<N> ea = sa;
            Bits<N> eb = sb;
            bool fa = ma || a_.close(ea, pos, prevWord, 0, true);
            bool fb = mb || b_.close(eb, pos, prevWord, 0, true);
            if (goal_.atEnd(fa, fb))
                return true;
        }
        if (pos > shape_.maxName)
            return false;
        for (unsigned char c : pos == 0 ? first_ : reps_) {
            Bits<N> ta = sa;
            Bits<N> tb = sb;
            put(ta, 0); // an attempt starts at every byte of the cue
            put(tb, 0);
            bool fa = ma || a_.close(ta, pos, prevWord, c, false);
            bool fb = mb || b_.close(tb, pos, prevWord, c, false);
            if (goal_.prune(fa, fb))
                continue;
            path_.push_back(static_cast<char>(c));
            if (goal_.early(fa, fb))
                return true;
            Bits<N> na = fa ? a_.empty() : a_.step(ta, c);
            Bits<N> nb = fb ? b_.empty() : b_.step(tb, c);
            std::string &key = key_; // reused: only a state not seen before is copied
            key.assign(reinterpret_cast<const char *>(na.data()), N * 8);
            key.append(reinterpret_cast<const char *>(nb.data()), N * 8);
            key += static_cast<char>(pos);
            key += static_cast<char>((fa ? 1 : 0) | (fb ? 2 : 0) | (a_.word(c) ? 4 : 0) |
                                     (b_.word(c) ? 8 : 0));
            if (seen_.find(key) == seen_.end()) {
                seen_.insert(key);
                if (seen_.size() > kMaxStates) {
                    overflow_ = true;
                    return false;
                }
                if (walk(pos + 1, a_.word(c), na, fa, nb, fb))
                    return true;
                if (overflow_)
                    return false;
            }
            path_.pop_back();
        }
        return false;
    }

    const CueShape &shape_;
    Goal goal_;
    Track<N> a_;
    Track<N> b_;
    std::vector<unsigned char> reps_;
    const std::vector<unsigned char> first_ = {')'}; // every cue starts so
    std::unordered_set<std::string> seen_;
    std::vector<std::size_t> work_;
    std::string key_;
    std::string path_;
    bool overflow_ = false;
};

const Nfa &nothing() {
    static const Nfa empty{{}, deftab};
    return empty;
}

// found: the answer when the walk finds its cue; otherwise the opposite.
template <std::size_t N> Verdict verdictOf(Walker<N> &walker, Answer found) {
    Answer a = walker.run();
    Verdict v;
    if (a == Answer::Unknown)
        return v;
    Answer notFound = found == Answer::Yes ? Answer::No : Answer::Yes;
    v.answer = a == Answer::Yes ? found : notFound;
    if (a == Answer::Yes)
        v.witness = walker.path();
    return v;
}

template <std::size_t N>
Verdict walkIn(const CueShape &shape, const Nfa &a, const Nfa &b, Goal goal, Answer found) {
    Walker<N> w(shape, a, b, std::move(goal));
    return verdictOf(w, found);
}

// The walk with state sets just wide enough for both programs: the sets are
// copied at every step, so a narrow one keeps the walk cheap.
Verdict walkWith(const CueShape &shape, const Nfa &a, const Nfa &b, Goal goal, Answer found) {
    std::size_t states = std::max(a.items.size(), b.items.size()) + 1;
    if (states <= 64)
        return walkIn<1>(shape, a, b, std::move(goal), found);
    if (states <= 256)
        return walkIn<4>(shape, a, b, std::move(goal), found);
    return walkIn<kMaxWords>(shape, a, b, std::move(goal), found);
}

} // namespace

Verdict matchesSomeCue(const CueShape &shape, const RegExpDfa &program) {
    auto nfa = parse(program);
    if (!nfa)
        return {};
    return walkWith(shape, *nfa, nothing(),
                    {[](bool, bool) { return false; }, [](bool a, bool) { return a; },
                     [](bool a, bool) { return a; }},
                    Answer::Yes);
}

Verdict matchesEveryCue(const CueShape &shape, const RegExpDfa &program) {
    auto nfa = parse(program);
    if (!nfa)
        return {};
    return walkWith(shape, *nfa, nothing(),
                    {[](bool a, bool) { return a; }, [](bool, bool) { return false; },
                     [](bool a, bool) { return !a; }},
                    Answer::No);
}

Verdict covers(const CueShape &shape, const RegExpDfa &earlier, const RegExpDfa &later) {
    auto a = parse(earlier);
    auto b = parse(later);
    if (!a || !b)
        return {};
    return walkWith(shape, *a, *b,
                    {[](bool ea, bool) { return ea; }, [](bool, bool) { return false; },
                     [](bool ea, bool lb) { return lb && !ea; }},
                    Answer::No);
}

CueShape scannerCueShape() {
    CueShape shape;
    // A list that bans everything, read by the plug-in's own loader.
    const char *tmp = std::getenv("TMPDIR");
    std::string path = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    path += "/hushwarden-re.XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        return shape; // no name byte at all: the walks then claim nothing
    bool written = write(fd, ".\n", 2) == 2;
    close(fd);
    standin::Host host;
    ServerUserPtr sender = host.addUser({"probe", 0, 0, 0, 0, Point{}});
    ServerState server{sender};
    std::string so = "hushwarden.so";
    std::vector<char *> argv = {so.data(), path.data(), nullptr};
    MyState state{};
    state.argc = 2;
    state.argv = argv.data();
    loadRegularExpressions(&state, nullptr);
    unlink(path.c_str());
    state.debug = 1;
    // The cue the trace shows first, or empty when none was looked up.
    auto lookedUp = [&](const std::string &text) {
        host.clearEvents();
        checksound(text.c_str(), &server, &state);
        for (const standin::Event &e : host.events)
            if (e.kind == standin::EventKind::Log)
                return e.text;
        return std::string();
    };
    if (written && state.reList != nullptr) {
        for (int v = 1; v < 256; ++v) {
            std::string text = ")aaa";
            text[2] = static_cast<char>(v);
            std::string cue = lookedUp(text);
            if (cue.size() == 4)
                shape.nameBytes[static_cast<unsigned char>(cue[2])] = true;
        }
        // ")" and n name bytes: the longest n that is still looked up.
        for (std::size_t n = 0; n < 256; ++n) {
            std::string cue(n + 1, 'a');
            cue[0] = ')';
            if (lookedUp(cue) != cue)
                break;
            shape.maxName = static_cast<int>(n);
        }
    }
    freeReList(&state);
    return shape;
}

} // namespace hwtools
