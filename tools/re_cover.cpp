// The covered-by analysis over a whole list (see re_cover.h). A later pattern
// q is covered by an earlier e when every cue q matches, e matches. Before the
// exact walk of the pair, e must match each sample cue that q matches; the
// patterns that match a sample are found through the rarest literal every one
// of their matches holds (a key of at most four bytes that the sample must
// contain), and each sample's answer is kept for every pattern that meets it.
#include "tools/re_cover.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "regexp/program.h"
#include "regexp/set.h"

namespace hwre {
namespace {

constexpr std::size_t kMaxGram = 4;     // bytes of a key
constexpr std::size_t kMaxSingles = 16; // closures each taken alone in a sample
constexpr std::size_t kProgressStep = 256;

std::vector<ReItem> itemsOf(const RegExpDfa &p, bool &sound) {
    std::vector<ReItem> items;
    ReItem it;
    for (unsigned at = 0;; at += it.length) {
        if (reDecode(p.dfa, at, &it) != nullptr) {
            sound = false;
            return items;
        }
        if (it.op == END) {
            sound = true;
            return items;
        }
        items.push_back(it);
    }
}

bool consuming(const ReItem &it) {
    return it.item == CHR || it.item == ANY || it.item == CCL || it.item == NCL;
}

bool hasReference(const std::vector<ReItem> &items) {
    return std::any_of(items.begin(), items.end(), [](const ReItem &it) { return it.op == REF; });
}

// The program's bytes up to its END and its word set: equal keys, equal programs.
std::string programKey(const RegExpDfa &p, std::size_t index) {
    ReItem it;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr; at += it.length)
        if (it.op == END) {
            std::string key(reinterpret_cast<const char *>(p.dfa), at + 1);
            return key.append(reinterpret_cast<const char *>(p.chrtyp), VEK_RE_SET_SIZE);
        }
    return "damaged " + std::to_string(index); // equal to no other
}

// The runs of CHR items that every match holds, unbroken by any byte-taking
// item (zero-width items lie between the bytes of a run). A program has no
// choice, so each item that is not a closure lies on every path.
std::vector<std::string> requiredRuns(const std::vector<ReItem> &items) {
    std::vector<std::string> runs(1);
    for (const ReItem &it : items) {
        bool zeroWidth = !consuming(it) && it.op != REF;
        if (it.op != CLOSURE && it.item == CHR)
            runs.back() += static_cast<char>(it.operand);
        else if (!zeroWidth && !runs.back().empty())
            runs.emplace_back();
    }
    runs.erase(std::remove(runs.begin(), runs.end(), std::string()), runs.end());
    return runs;
}

// A run of bytes that every match holds, and whether every match has it at
// the cue's start (after a leading ^) or at its end (before a closing $).
struct Placed {
    std::string bytes;
    bool atStart = false;
    bool atEnd = false;
};

std::vector<Placed> placedRuns(const std::vector<ReItem> &items) {
    std::vector<Placed> out(1);
    bool start = false;   // a ^ before any byte-taking item
    bool anyByte = false; // a byte-taking item came before
    for (const ReItem &it : items) {
        if (it.op == BOL && !anyByte)
            start = true;
        if (it.op == EOL && !out.back().bytes.empty())
            out.back().atEnd = true;
        if (it.op != CLOSURE && it.item == CHR) {
            out.back().atStart = out.back().atStart || (start && !anyByte);
            out.back().bytes += static_cast<char>(it.operand);
        } else if (consuming(it) && !out.back().bytes.empty()) {
            out.emplace_back();
        }
        anyByte = anyByte || consuming(it);
        if (consuming(it) && out.back().atEnd) // a $ before more bytes never holds
            out.back().atEnd = false;
    }
    out.erase(
        std::remove_if(out.begin(), out.end(), [](const Placed &p) { return p.bytes.empty(); }),
        out.end());
    return out;
}

// The anchors of a program, which decide where its match on a run can stand.
struct Anchors {
    bool start = false; // ^
    bool end = false;   // $
    bool word = false;  // \< or \>
};

Anchors anchorsOf(const std::vector<ReItem> &items) {
    Anchors a;
    for (const ReItem &it : items) {
        a.start = a.start || it.op == BOL;
        a.end = a.end || it.op == EOL;
        a.word = a.word || it.op == BOW || it.op == EOW;
    }
    return a;
}

using Gram = std::uint64_t;

Gram gramOf(const char *bytes, std::size_t n) {
    Gram g = n;
    for (std::size_t k = 0; k < n; ++k)
        g = (g << 8) | static_cast<unsigned char>(bytes[k]);
    return g;
}

// The keys a program's matches all hold: each run's four-byte pieces, or a
// shorter run whole.
std::vector<Gram> gramsOf(const std::vector<std::string> &runs) {
    std::vector<Gram> out;
    for (const std::string &r : runs) {
        std::size_t n = std::min(r.size(), kMaxGram);
        for (std::size_t at = 0; at + n <= r.size(); ++at)
            out.push_back(gramOf(r.data() + at, n));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The bytes of which every match holds one: those of its narrowest byte test
// outside a closure (every byte when it has none). The key of a pattern
// without a literal: a cue with none of these bytes need not be tried.
using ByteSet = std::bitset<256>;

ByteSet requiredClass(const std::vector<ReItem> &items) {
    ByteSet narrowest;
    narrowest.set();
    for (const ReItem &it : items) {
        if (it.op == CLOSURE || !consuming(it))
            continue;
        ByteSet takes;
        for (int v = 1; v < 256; ++v)
            takes[static_cast<std::size_t>(v)] = itemTakes(it, static_cast<unsigned char>(v));
        if (takes.count() < narrowest.count())
            narrowest = takes;
    }
    return narrowest;
}

bool holdsOneOf(const std::string &cue, const ByteSet &set) {
    return std::any_of(cue.begin(), cue.end(),
                       [&](char c) { return set[static_cast<unsigned char>(c)]; });
}

// A byte for a byte-taking item, as the cue's name may hold it.
// With last, the last such byte: a class's other end.
int byteFor(const ReItem &it, const hwtools::CueShape &shape, bool last = false) {
    if (it.item == CHR)
        return it.operand;
    static const char kPreferred[] = "eaotinsrhlducmpfgwybvkxjqz0123456789";
    static const char kEnds[] = "9876543210zyxwvutsrqponmlkjihgfedcba";
    for (const char *c = last ? kEnds : kPreferred; *c != '\0'; ++c)
        if (itemTakes(it, static_cast<unsigned char>(*c)))
            return static_cast<unsigned char>(*c);
    for (int v = 1; v < 256; ++v)
        if (v != ')' && shape.nameBytes[static_cast<std::size_t>(v)] &&
            itemTakes(it, static_cast<unsigned char>(v)))
            return v;
    return itemTakes(it, ')') ? ')' : -1;
}

bool isCue(const std::string &cue, const hwtools::CueShape &shape) {
    if (cue.empty() || cue[0] != ')' || cue.size() > 1 + static_cast<std::size_t>(shape.maxName))
        return false;
    return std::all_of(cue.begin() + 1, cue.end(),
                       [&](char c) { return shape.nameBytes[static_cast<unsigned char>(c)]; });
}

bool matchesCue(RegExpDfa &p, const std::string &cue) {
    RegExpMatches m{};
    bool matched = vek_re_exec(&p, cue.c_str(), &m) != 0;
    p.error = nullptr;
    return matched;
}

// A cue the program matches with closure k taken `times[k]` times, or empty.
std::string sampleWith(RegExpDfa &p, const std::vector<ReItem> &items,
                       const std::vector<int> &bytes, const std::vector<int> &times,
                       const hwtools::CueShape &shape) {
    std::string s;
    std::size_t closure = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!consuming(items[i]))
            continue;
        if (bytes[i] < 0)
            return {};
        int n = items[i].op == CLOSURE ? times[closure++] : 1;
        s.append(static_cast<std::size_t>(n), static_cast<char>(bytes[i]));
    }
    for (const std::string &cue : {s, ")" + s})
        if (isCue(cue, shape) && matchesCue(p, cue))
            return cue;
    return {};
}

// The sample with a name byte before and after it, where the program still
// matches it: a cue that an earlier pattern anchored at an end, or at a
// word's edge, does not match.
std::string padded(RegExpDfa &p, const std::string &sample, char pad,
                   const hwtools::CueShape &shape) {
    if (sample.empty())
        return {};
    std::string cue = ")";
    cue += pad;
    cue.append(sample, 1, std::string::npos);
    cue += pad;
    return isCue(cue, shape) && matchesCue(p, cue) ? cue : std::string();
}

struct Samples {
    std::vector<std::string> shared; // likely met by other patterns: their answers kept
    std::vector<std::string> own;    // every closure taken: tried on candidates alone
};

Samples samplesOf(RegExpDfa &p, const std::vector<ReItem> &items, const std::string &witness,
                  const hwtools::CueShape &shape) {
    std::vector<int> bytes;
    std::vector<int> ends; // each class's other end
    std::size_t closures = 0;
    for (const ReItem &it : items) {
        bytes.push_back(consuming(it) ? byteFor(it, shape) : 0);
        ends.push_back(consuming(it) ? byteFor(it, shape, true) : 0);
        closures += it.op == CLOSURE ? 1 : 0;
    }
    Samples out;
    auto keep = [](std::vector<std::string> &to, std::string cue) {
        if (!cue.empty() && std::find(to.begin(), to.end(), cue) == to.end())
            to.push_back(std::move(cue));
    };
    if (!witness.empty() && matchesCue(p, witness))
        keep(out.shared, witness);
    std::vector<int> times(closures, 0);
    keep(out.shared, sampleWith(p, items, bytes, times, shape));
    for (std::size_t k = 0; k < closures && k < kMaxSingles; ++k) {
        times.assign(closures, 0);
        times[k] = 1;
        keep(out.shared, sampleWith(p, items, bytes, times, shape));
    }
    std::vector<std::string> own;
    for (int n : {0, 1, 2}) {
        times.assign(closures, n);
        own.push_back(sampleWith(p, items, bytes, times, shape));
        own.push_back(sampleWith(p, items, ends, times, shape));
    }
    for (const std::string &sample : out.shared)
        for (char pad : {'e', '-', '0'})
            own.push_back(padded(p, sample, pad, shape));
    for (std::string &cue : own)
        if (std::find(out.shared.begin(), out.shared.end(), cue) == out.shared.end())
            keep(out.own, std::move(cue));
    return out;
}

// Whether the earlier program matches within a run that every match of the
// later one holds, where its anchors hold as they would in the cue: then it
// matches every cue the later one matches, and no walk is needed.
bool runHolds(RegExpDfa &earlier, const Anchors &a, const std::vector<Placed> &runs) {
    for (const Placed &r : runs) {
        bool placed =
            (!a.start || r.atStart) && (!a.end || r.atEnd) && (!a.word || (r.atStart && r.atEnd));
        if (placed && matchesCue(earlier, r.bytes))
            return true;
    }
    return false;
}

// The patterns (by member number) that match one sample cue.
struct Matched {
    std::vector<int> members; // ascending
    std::vector<std::uint64_t> bits;
    bool has(int m) const {
        if (!bits.empty())
            return (bits[static_cast<std::size_t>(m) / 64] >> (m % 64)) & 1u;
        return std::binary_search(members.begin(), members.end(), m);
    }
    std::size_t below(int m) const {
        return static_cast<std::size_t>(std::lower_bound(members.begin(), members.end(), m) -
                                        members.begin());
    }
};

// The patterns that may cover another: the first of each program, matching some
// cue, without back references (no walk decides those).
class Members {
  public:
    Members(std::vector<RegExpDfa> programs, std::vector<std::vector<Gram>> grams,
            const std::vector<ByteSet> &classes)
        : programs_(std::move(programs)), filters_(programs_.size()) {
        std::unordered_map<ByteSet, std::size_t> groupOf;
        for (std::size_t m = 0; m < programs_.size(); ++m)
            rePrefilterMake(&programs_[m], &filters_[m]);
        std::unordered_map<Gram, std::size_t> often;
        for (const auto &g : grams)
            for (Gram k : g)
                ++often[k];
        for (std::size_t m = 0; m < grams.size(); ++m) {
            if (grams[m].empty()) {
                auto [at, fresh] = groupOf.try_emplace(classes[m], keyless_.size());
                if (fresh)
                    keyless_.push_back({classes[m], {}});
                keyless_[at->second].members.push_back(static_cast<int>(m));
                continue;
            }
            Gram rarest = *std::min_element(grams[m].begin(), grams[m].end(),
                                            [&](Gram a, Gram b) { return often[a] < often[b]; });
            buckets_[rarest].push_back(static_cast<int>(m));
        }
    }
    std::size_t size() const { return programs_.size(); }
    RegExpDfa &program(int m) { return programs_[static_cast<std::size_t>(m)]; }

    const Matched &matching(const std::string &cue, CoverWork &work) {
        auto [at, fresh] = memo_.try_emplace(cue);
        if (!fresh)
            return at->second;
        ++work.samples;
        Matched &out = at->second;
        std::vector<Gram> looked;
        RePrefilterCue digest;
        rePrefilterCue(cue.c_str(), &digest);
        auto probe = [&](const std::vector<int> &group) {
            for (int m : group) {
                ++work.probes;
                if (rePrefilterPass(&filters_[static_cast<std::size_t>(m)], &digest) != 0 &&
                    matchesCue(program(m), cue))
                    out.members.push_back(m);
            }
        };
        for (std::size_t n = 1; n <= kMaxGram; ++n)
            for (std::size_t s = 0; s + n <= cue.size(); ++s) {
                Gram g = gramOf(cue.data() + s, n);
                auto b = buckets_.find(g);
                if (b == buckets_.end() ||
                    std::find(looked.begin(), looked.end(), g) != looked.end())
                    continue;
                looked.push_back(g);
                probe(b->second);
            }
        for (const Keyless &k : keyless_)
            if (holdsOneOf(cue, k.bytes))
                probe(k.members);
        std::sort(out.members.begin(), out.members.end());
        if (out.members.size() * 64 >= size()) { // dense: a bitset is no bigger
            out.bits.assign(size() / 64 + 1, 0);
            for (int m : out.members)
                out.bits[static_cast<std::size_t>(m) / 64] |= std::uint64_t{1} << (m % 64);
        }
        return out;
    }

  private:
    std::vector<RegExpDfa> programs_;
    std::vector<RegExpPrefilter> filters_; // what each needs of a cue, checked first
    std::unordered_map<Gram, std::vector<int>> buckets_;
    struct Keyless {
        ByteSet bytes; // a cue the members match holds one of these
        std::vector<int> members;
    };
    std::vector<Keyless> keyless_; // the members without a literal key, by class
    std::unordered_map<std::string, Matched> memo_;
};

// The members before `limit` that match every one of the samples, ascending.
std::vector<int> candidatesBelow(int limit, const std::vector<const Matched *> &sets) {
    std::vector<int> out;
    if (sets.empty()) {
        for (int m = 0; m < limit; ++m)
            out.push_back(m);
        return out;
    }
    const Matched *least =
        *std::min_element(sets.begin(), sets.end(), [&](const Matched *a, const Matched *b) {
            return a->below(limit) < b->below(limit);
        });
    for (std::size_t i = 0, n = least->below(limit); i < n; ++i) {
        int m = least->members[i];
        if (std::all_of(sets.begin(), sets.end(), [m](const Matched *s) { return s->has(m); }))
            out.push_back(m);
    }
    return out;
}

struct Distinct {
    std::size_t index = 0; // its first place in the list
    std::vector<ReItem> items;
    bool sound = false;
    bool reference = false;
    hwtools::Verdict some;
    int member = -1;
};

} // namespace

namespace {

// The distinct programs of the list, each with its first place; firstOf
// gives each place its distinct program.
std::vector<Distinct> distinctPrograms(const std::vector<const RegExpDfa *> &programs,
                                       std::vector<std::size_t> &firstOf) {
    std::vector<Distinct> distinct;
    std::unordered_map<std::string, std::size_t> seen;
    firstOf.assign(programs.size(), 0);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        auto [at, fresh] = seen.try_emplace(programKey(*programs[i], i), distinct.size());
        firstOf[i] = at->second;
        if (fresh) {
            Distinct d;
            d.index = i;
            d.items = itemsOf(*programs[i], d.sound);
            d.reference = hasReference(d.items);
            distinct.push_back(std::move(d));
        }
    }
    return distinct;
}

// The patterns that may cover a later one, in list order.
struct MemberList {
    std::vector<RegExpDfa> programs;
    std::vector<std::size_t> index; // its place in the list
    std::vector<Anchors> anchors;
    std::vector<std::vector<Gram>> grams;
    std::vector<ByteSet> classes; // what a member without a literal key needs
};

// Never and always for each distinct program; the ones that match some cue
// and have neither back reference nor damage become members.
MemberList decideEach(const hwtools::CueShape &shape,
                      const std::vector<const RegExpDfa *> &programs,
                      std::vector<Distinct> &distinct, std::vector<CoverVerdict> &out) {
    MemberList m;
    for (Distinct &d : distinct) {
        const RegExpDfa &p = *programs[d.index];
        d.some = hwtools::matchesSomeCue(shape, p);
        out[d.index].never = d.some.answer == hwtools::Answer::No;
        if (out[d.index].never)
            continue;
        out[d.index].always = hwtools::matchesEveryCue(shape, p).answer == hwtools::Answer::Yes;
        if (d.reference || !d.sound)
            continue;
        d.member = static_cast<int>(m.programs.size());
        m.programs.push_back(p);
        m.index.push_back(d.index);
        m.grams.push_back(gramsOf(requiredRuns(d.items)));
        m.classes.push_back(requiredClass(d.items));
        m.anchors.push_back(anchorsOf(d.items));
    }
    return m;
}

// The earliest member before d that covers it, as a list place, or -1.
int earliestCover(const hwtools::CueShape &shape, const RegExpDfa &program, const Distinct &d,
                  Members &members, const MemberList &list, CoverWork &work) {
    RegExpDfa own = program;
    const std::vector<Placed> runs = placedRuns(d.items);
    Samples samples = samplesOf(own, d.items, d.some.witness, shape);
    std::vector<const Matched *> sets;
    for (const std::string &cue : samples.shared)
        sets.push_back(&members.matching(cue, work));
    for (int e : candidatesBelow(d.member, sets)) {
        RegExpDfa &earlier = members.program(e);
        if (!std::all_of(samples.own.begin(), samples.own.end(),
                         [&](const std::string &cue) { return matchesCue(earlier, cue); }))
            continue;
        ++work.candidates;
        const auto at = static_cast<std::size_t>(e);
        if (runHolds(earlier, list.anchors[at], runs))
            return static_cast<int>(list.index[at]);
        ++work.walks;
        if (hwtools::covers(shape, earlier, own).answer == hwtools::Answer::Yes)
            return static_cast<int>(list.index[at]);
    }
    return -1;
}

} // namespace

std::vector<CoverVerdict> analyseCovers(const hwtools::CueShape &shape,
                                        const std::vector<const RegExpDfa *> &programs,
                                        CoverWork *work, const CoverProgress &progress) {
    CoverWork counted;
    std::vector<CoverVerdict> out(programs.size());
    std::vector<std::size_t> firstOf;
    std::vector<Distinct> distinct = distinctPrograms(programs, firstOf);
    counted.distinct = distinct.size();
    MemberList list = decideEach(shape, programs, distinct, out);
    Members members(std::move(list.programs), std::move(list.grams), list.classes);
    for (std::size_t n = 0; n < distinct.size(); ++n) {
        if (progress && n % kProgressStep == 0)
            progress(n, distinct.size());
        const Distinct &d = distinct[n];
        if (d.member >= 0)
            out[d.index].coveredBy =
                earliestCover(shape, *programs[d.index], d, members, list, counted);
    }
    // A later copy of a program is covered as its first is, or else by the first.
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const std::size_t first = distinct[firstOf[i]].index;
        if (first == i)
            continue;
        out[i] = out[first];
        if (!out[i].never && out[i].coveredBy < 0)
            out[i].coveredBy = static_cast<int>(first);
    }
    if (progress)
        progress(distinct.size(), distinct.size());
    if (work != nullptr)
        *work = counted;
    return out;
}

} // namespace hwre
