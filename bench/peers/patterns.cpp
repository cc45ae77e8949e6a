/*
 * Makes the benchmark's inputs: banned lists with names that they ban, names that they let
 * through, and two fixed tables of single patterns. generate draws a random pattern, and make
 * pairs its text with a witness that can build matching names later; bannedCues uses these
 * witnesses, while cleanCues draws random names and drops the banned ones. Random choices come
 * from generators seeded with fixed or given numbers, so adding, removing or reordering a draw
 * changes the data that follows it.
 */
#include "peers/patterns.h"
#include "support/repeat.h"

#include <set>
#include <stdexcept>

namespace peers {

namespace {

// The first 28 are a consonant or two and a vowel; generate takes only from these for the repeated
// syllable of a back reference. Changing the order or number of entries changes the generated
// lists.
const char *const kSyllables[] = {"ba", "bo", "bu",  "fa", "fi", "ga", "go", "ha", "ho", "ka",
                                  "ki", "la", "lo",  "ma", "mo", "na", "no", "pa", "po", "ra",
                                  "ro", "sa", "sho", "ta", "to", "va", "wa", "za", "rt", "mp",
                                  "sk", "ng", "rp",  "ck", "nk", "sl", "cr", "gr", "oo", "ee"};

// Gives 0 to n - 1, so n must be above zero.
int pick(Rng &rng, int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }

// Adds whole syllables until the length is reached, so the word can be up to two bytes longer: for
// 4, sho and sho give 6.
std::string word(Rng &rng, int minLength) {
    std::string w;
    while (static_cast<int>(w.size()) < minLength)
        w += kSyllables[pick(rng, std::size(kSyllables))];
    return w;
}

std::string letters(Rng &rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>('a' + pick(rng, 26));
    return s;
}

std::string padding(Rng &rng, int n) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < n; ++i)
        s += alphabet[pick(rng, sizeof alphabet - 1)];
    return s;
}

enum class Place { Anywhere, Head, Tail, Whole, Word };

// A pattern whose matches are made by `core`, then placed in a name.
BannedPattern make(std::string text, bool ref, Place place,
                   std::function<std::string(Rng &)> core) {
    BannedPattern p;
    p.text = std::move(text);
    p.hasRef = ref;
    // Holds its own copies of place and core, since it is called after make has returned. The
    // result is exactly n bytes, or nothing when the core is longer.
    p.witness = [place, core](int n, Rng &rng) -> std::optional<std::string> {
        std::string c = core(rng);
        int rest = n - static_cast<int>(c.size());
        if (rest < 0)
            return std::nullopt;
        switch (place) {
        case Place::Whole: return rest == 0 ? std::optional(c) : std::nullopt;
        case Place::Head: return c + padding(rng, rest);
        case Place::Tail: return padding(rng, rest) + c;
        // The core needs a non-word byte or an end on each side. With rest 5 and left 3, a 4-byte
        // core comes out as two padding bytes, a dash, the core, a dash and one more byte.
        case Place::Word: {
            if (rest == 0)
                return c;
            if (rest == 1)
                return c + "-";
            int left = pick(rng, rest + 1);
            // A left part of one byte would be a lone dash at the start, so that byte goes to the
            // right.
            if (left == 1)
                left = 0;
            int right = rest - left;
            std::string l = left > 0 ? padding(rng, left - 1) + "-" : "";
            std::string r = right > 0 ? std::string("-").append(padding(rng, right - 1)) : "";
            return l + c + r;
        }
        case Place::Anywhere: {
            int left = pick(rng, rest + 1);
            return padding(rng, left) + c + padding(rng, rest - left);
        }
        }
        return std::nullopt;
    };
    return p;
}

// With refs, one roll in ten gives a back reference pattern; the rest share a second roll, whose
// thresholds are percentages: below 35 a plain word, 35 to 49 an exact name, and so on. The first
// roll is drawn in either case.
BannedPattern generate(Rng &rng, bool withRefs) {
    int r = pick(rng, 100);
    if (withRefs && r < 10) {
        std::string s = kSyllables[pick(rng, 28)];
        switch (pick(rng, 3)) {
        case 0: return make("(" + s + ")\\1", true, Place::Anywhere, [s](Rng &) { return s + s; });
        case 1:
            return make("(" + s + ")[0-9]*\\1", true, Place::Anywhere, [s](Rng &g) {
                return s + padding(g, 0) + std::to_string(pick(g, 10)) + s;
            });
        default: {
            std::string w = word(rng, 4);
            return make("([a-z])\\1" + w, true, Place::Anywhere, [w](Rng &g) {
                std::string c(2, static_cast<char>('a' + pick(g, 26)));
                return c + w;
            });
        }
        }
    }
    r = pick(rng, 100);
    std::string w = word(rng, 4 + pick(rng, 4));
    if (r < 35)
        return make(w, false, Place::Anywhere, [w](Rng &) { return w; });
    // The pattern spells out the ')' that starts each cue, while the witness gives only the name
    // behind it.
    if (r < 50)
        return make("^\\)" + w + "$", false, Place::Whole, [w](Rng &) { return w; });
    if (r < 58)
        return make(w + "$", false, Place::Tail, [w](Rng &) { return w; });
    if (r < 66)
        return make("^\\)" + w, false, Place::Head, [w](Rng &) { return w; });
    if (r < 76) {
        // one letter may also be written as a digit: fa[r0-9]t
        std::size_t j = 1 + pick(rng, static_cast<int>(w.size()) - 1);
        std::string text = w.substr(0, j) + "[" + w[j] + "0-9]" + w.substr(j + 1);
        return make(text, false, Place::Anywhere, [w, j](Rng &g) {
            std::string c = w;
            if (pick(g, 2) == 0)
                c[j] = static_cast<char>('0' + pick(g, 10));
            return c;
        });
    }
    if (r < 81) {
        // a stretched letter: bo+m
        std::size_t j = pick(rng, static_cast<int>(w.size()));
        std::string text = w.substr(0, j + 1) + "+" + w.substr(j + 1);
        return make(text, false, Place::Anywhere, [w, j](Rng &g) {
            // Adds zero to two more copies of the letter: for bom with j = 1, bom, boom or booom.
            return w.substr(0, j + 1) + std::string(pick(g, 3), w[j]) + w.substr(j + 1);
        });
    }
    if (r < 86) {
        // letters in between: fa[a-z]*rt
        std::size_t j = 1 + pick(rng, static_cast<int>(w.size()) - 1);
        std::string text = w.substr(0, j) + (pick(rng, 2) ? "[a-z]*" : ".*") + w.substr(j);
        return make(text, false, Place::Anywhere, [w, j](Rng &g) {
            return w.substr(0, j) + letters(g, pick(g, 3)) + w.substr(j);
        });
    }
    if (r < 91)
        return make(w + "[0-9]*$", false, Place::Tail,
                    [w](Rng &g) { return w + std::to_string(pick(g, 100)); });
    if (r < 97)
        return make("\\<" + w + "\\>", false, Place::Word, [w](Rng &) { return w; });
    return make("\\<" + w, false, Place::Word, [w](Rng &) { return w; });
}

} // namespace

std::vector<BannedPattern> bannedList(int count, bool withRefs) {
    // Separate seeds make these two unrelated lists, not one list with extras. With one seed the
    // draws do not depend on count, so 100 patterns are the first 100 of 1000.
    Rng rng(withRefs ? 0x5EED0002 : 0x5EED0001);
    std::vector<BannedPattern> list;
    std::set<std::string> seen;
    while (static_cast<int>(list.size()) < count) {
        BannedPattern p = generate(rng, withRefs);
        if (seen.insert(p.text).second)
            list.push_back(std::move(p));
    }
    return list;
}

std::vector<BannedPattern> bannedListWithClosures(int count, int every) {
    Rng rng(0x5EED0008 + static_cast<uint64_t>(every));
    std::vector<BannedPattern> list;
    std::set<std::string> seen;
    while (static_cast<int>(list.size()) < count) {
        BannedPattern p;
        // Goes by the list's size, so a dropped repeat is redrawn for the same slot. With every =
        // 4 the slots are 3, 7, 11; generate may add the same shape elsewhere. every must not be
        // zero.
        if (static_cast<int>(list.size()) % every == every - 1) {
            const std::string stem = word(rng, 4);
            const std::string last(1, static_cast<char>('a' + pick(rng, 26)));
            const bool dot = pick(rng, 2) == 0;
            p = make(stem + (dot ? ".*" : "[a-z]*") + last, false, Place::Anywhere,
                     [stem, last](Rng &g) { return stem + letters(g, pick(g, 4)) + last; });
        } else {
            p = generate(rng, false);
        }
        if (seen.insert(p.text).second)
            list.push_back(std::move(p));
    }
    return list;
}

std::vector<std::string> textsOf(const std::vector<BannedPattern> &list) {
    std::vector<std::string> out;
    for (const auto &p : list)
        out.push_back(p.text);
    return out;
}

std::string bannedFileText(const std::vector<std::string> &patterns) {
    std::string text = "# banned sound names, generated for the benchmark\n";
    for (const auto &p : patterns)
        text += p + "\n";
    return text;
}

// length includes the ')'. The loop ends only when count distinct names are found, so the length
// must allow that many: length 2 has just 36 names.
std::vector<std::string> cleanCues(int length, int count, const Verdict &banned, uint64_t seed) {
    Rng rng(seed);
    std::set<std::string> seen;
    std::vector<std::string> out;
    while (static_cast<int>(out.size()) < count) {
        std::string cue = std::string(")").append(padding(rng, length - 1));
        if (!banned(cue) && seen.insert(cue).second)
            out.push_back(cue);
    }
    return out;
}

std::vector<std::string> bannedCues(const std::vector<BannedPattern> &list, int length, int count,
                                    const Verdict &banned, uint64_t seed) {
    Rng rng(seed);
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (long tries = 0; static_cast<int>(out.size()) < count; ++tries) {
        // Counts the skipped and repeated draws too, so a length that the witnesses cannot fill
        // ends in an exception and not an endless loop: for 20 cues, after 20001 tries.
        if (tries > 1000L * count)
            throw std::runtime_error("cannot make banned cues of this length");
        const BannedPattern &p = list[pick(rng, static_cast<int>(list.size()))];
        auto name = p.witness(length - 1, rng);
        if (!name)
            continue;
        std::string cue = std::string(")").append(*name);
        // A witness must be banned by construction, so a miss means that the pattern and the
        // matcher disagree; it stops the run rather than being skipped.
        if (!banned(cue))
            throw std::runtime_error("the witness '" + cue + "' of '" + p.text + "' is not banned");
        if (seen.insert(cue).second)
            out.push_back(cue);
    }
    return out;
}

// The subjects carry their leading ')'. The name's ending tells whether the pattern matches: in
// word-start-miss, poo sits inside shampoo and so does not begin a word.
std::vector<Typical> typicalPatterns() {
    const std::string alpha30 = "abcdefghijklmnopqrstuvwxyzabcd";
    return {
        {"literal-miss", "fart", ")applause"},
        {"literal-hit", "fart", ")bigfartsound"},
        {"exact-hit", "^\\)boom$", ")boom"},
        {"exact-miss", "^\\)boom$", ")boomer"},
        {"tail-hit", "boom$", ")kaboom"},
        {"head-hit", "^\\)scream", ")screaming"},
        {"class-plus-hit", "b[o0]+m", ")b00m"},
        {"classes-hit", "[0-9]+[a-z]*x$", ")sound12345abcx"},
        {"words-hit", "\\<bad\\>", ")not-bad-at-all"},
        {"word-start-miss", "\\<poo", ")shampoo"},
        {"dot-star-hit", "f.*rt", ")fxxxxxxxxxxxxxxxxxxxxxxrt"},
        {"anchored-dots-hit", "^.*moan.*$", ")longmoaningsound"},
        {"negated-hit", "[^a-z]", ")" + alpha30},
        {"backref-hit", "(bo)\\1", ")bobobo"},
        {"backref-plus-hit", "(a+)b\\1", ")xaaabaaa"},
        {"vowels-hit", "h[aeiou]+nk", ")honking-loudly"},
        {"tail-digit-hit", "\\)[a-z]*[0-9]$", ")applause7"},
        {"any-hit", "sl.p", ")slipslop"},
        {"dot-star-miss", ".*z", ")abcdefghijklmnopqrstuvwxyabcd"},
        {"two-digits-hit", "[a-z]*[0-9][0-9]$", ")track12"},
    };
}

// Each pattern ends in something its subject lacks, while the part before can split the subject in
// a great many ways, which a backtracking engine may try one by one before it gives up.
std::vector<Adversarial> adversarialPatterns() {
    // n counts the ')', so 31 gives 30 letters a; n must be at least 1.
    auto cueOfA = [](int n) { return std::string(")").append(n - 1, 'a'); };
    auto cueOfLetters = [](int n) {
        std::string s = ")";
        for (int i = 1; i < n; ++i)
            s += static_cast<char>('a' + i % 26);
        return s;
    };
    auto allA = [](int n) { return std::string(n, 'a'); };
    return {
        {"a-star-8", hwtest::repeat("a*", 8) + "ab", false, 31, cueOfA},
        {"class-star-8", "\\)" + hwtest::repeat("[a-z]*", 8) + "[0-9]", false, 31, cueOfLetters},
        {"groups-9-refs", hwtest::repeat("(a*)", 9) + "\\1\\2\\3\\4\\5\\6\\7\\8\\9b", true, 31,
         cueOfA},
        {"groups-4-stars-100-refs",
         hwtest::repeat("(a*)", 4) + hwtest::repeat("a*", 100) + "\\1\\2\\3\\4b", true, 31, cueOfA},
        {"a-star-50", hwtest::repeat("a*", 50) + "b", false, 1024, allA},
        {"a-star-4", hwtest::repeat("a*", 4) + "b", false, 32767, allA},
    };
}

} // namespace peers
