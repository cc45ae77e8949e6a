// Random patterns in this engine's syntax, each with the same pattern written
// for PCRE2, and random subjects. The PCRE2 form spells out what this engine
// does differently: classes on the low seven bits, '^' and '$' special only
// first and last, '$' at the very end only, word boundaries on the record's
// word set, and no match that starts at the terminating NUL.
#ifndef HUSHWARDEN_TESTS_REGEXP_GEN_H
#define HUSHWARDEN_TESTS_REGEXP_GEN_H

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "regexp/program.h"

namespace retest {

// The construct of Generator::pattern() that compiles to each opcode. A new
// opcode fails to build here (-Wswitch-enum) until the generator writes it;
// Generator.WritesEveryOpcode holds that it does.
constexpr const char *constructFor(ReOp op) {
    switch (op) {
    case END: return "the end of every pattern";
    case CHR: return "lit()";
    case ANY: return "any()";
    case CCL: return "cls()";
    case NCL: return "cls(), negated";
    case BOL: return "a leading ^";
    case EOL: return "a trailing $";
    case BOT: return "a group's (";
    case EOT: return "a group's )";
    case BOW: return "\\<";
    case EOW: return "\\>";
    case REF: return "\\1 to \\9";
    case CLOSURE: return "* and +";
    }
    return nullptr;
}
constexpr bool everyOpcodeIsWritten() {
    for (unsigned op = 0; op < kReOpCount; ++op)
        if (constructFor(static_cast<ReOp>(op)) == nullptr)
            return false;
    return true;
}
static_assert(kReOpCount == 13 && everyOpcodeIsWritten(),
              "a new opcode: the generator writes it, constructFor names how");

struct Pattern {
    std::string ours;
    std::string pcre; // needs the word set to be final: see pcreFor()
    int groups = 0;
    int closures = 0;
    bool hasRef = false;
};

class Generator {
  public:
    struct Options {
        bool refs = true;
        int maxItems = 7;
        int maxClosures = 8;
        int maxSubject = 16;
    };

    explicit Generator(uint64_t seed, Options o) : rng_(seed), opt_(o) {}
    Generator(uint64_t seed) : Generator(seed, Options{}) {}

    // The word set as 128 bits (the NUL's bit included), for word boundaries.
    void setWords(const std::vector<bool> &words) { words_ = words; }

    Pattern pattern() {
        tokens_.clear();
        tagc_ = 1;
        open_.clear();
        closures_ = 0;
        hasRef_ = false;
        bool anchored = pick(5) == 0;
        if (anchored)
            tokens_.push_back({"^", "\\A", Kind::Anchor});
        items(opt_.maxItems, 0);
        if (pick(6) == 0)
            tokens_.push_back({"$", "\\z", Kind::Anchor});
        // A literal '^' or '$' written bare becomes an anchor at the ends: escape it there.
        if (!tokens_.empty() && tokens_.front().kind == Kind::Lit && tokens_.front().ours[0] == '^')
            tokens_.front().ours.insert(0, "\\");
        if (!tokens_.empty()) {
            Token &last = tokens_.back();
            if (last.kind == Kind::Lit && last.ours == "$")
                last.ours = "\\$";
        }
        Pattern p;
        p.pcre = anchored ? "" : "(?!\\z)";
        for (const auto &t : tokens_) {
            p.ours += t.ours;
            p.pcre += t.pcre;
        }
        p.groups = tagc_ - 1;
        p.closures = closures_;
        p.hasRef = hasRef_;
        return p;
    }

    std::string subject() {
        static const char alphabet[] = "aab b-_A1$^\xe1\xe9";
        int n = pick(opt_.maxSubject + 1);
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (pick(12) == 0)
                s += static_cast<char>(1 + pick(255));
            else
                s += alphabet[pick(sizeof alphabet - 1)];
        }
        return s;
    }

    // A few extra word characters, sometimes the byte 0x80 (the NUL's bit).
    std::string wordExtras() {
        static const char extras[] = "-$ \x80\xe1";
        std::string s;
        int n = pick(3);
        for (int i = 0; i < n; ++i)
            s += extras[pick(sizeof extras - 1)];
        return s;
    }

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  private:
    enum class Kind { Lit, Any, Class, Anchor, Open, Close, Ref, Bow, Eow };
    struct Token {
        std::string ours;
        std::string pcre;
        Kind kind;
    };

    static std::string hex(unsigned char c) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        return b;
    }

    // A PCRE2 class of every byte 1..255 whose low-seven-bit member state is `want`.
    static std::string byteClass(const std::vector<bool> &set, bool want) {
        std::string s;
        for (int b = 1; b < 256; ++b)
            if (set[b & 0x7F] == want)
                s += hex(static_cast<unsigned char>(b));
        return s.empty() ? "(?!)" : "[" + s + "]";
    }

    std::string wordClass() const { return byteClass(words_, true); }

    void items(int budget, int depth) {
        size_t before = tokens_.size();
        int n = 1 + pick(budget);
        for (int i = 0; i < n; ++i)
            item(depth);
        if (tokens_.size() == before)
            tokens_.push_back(lit()); // a group or a pattern is never empty
    }

    void item(int depth) {
        int r = pick(100);
        if (r < 12 && depth < 3 && tagc_ <= 9) {
            int g = tagc_++;
            open_.push_back(g);
            tokens_.push_back({"(", "(", Kind::Open});
            items(3, depth + 1);
            open_.pop_back();
            tokens_.push_back({")", ")", Kind::Close});
            return;
        }
        if (r < 18 && opt_.refs && tagc_ > 1) {
            int d = 1 + pick(tagc_ - 1);
            if (!open_.empty() && open_.back() == d)
                return; // a cyclical reference does not compile
            hasRef_ = true;
            tokens_.push_back(
                {"\\" + std::to_string(d), "(?:\\g{" + std::to_string(d) + "})", Kind::Ref});
            return;
        }
        if (r < 23) {
            std::string w = wordClass();
            bool nulWord = words_[0];
            tokens_.push_back(
                {"\\<", "(?<!" + w + ")(?=" + w + (nulWord ? "|\\z)" : ")"), Kind::Bow});
            return;
        }
        if (r < 28) {
            if (!tokens_.empty() && tokens_.back().kind == Kind::Bow)
                return; // '\<\>' does not compile
            std::string w = wordClass();
            bool nulWord = words_[0];
            tokens_.push_back(
                {"\\>", "(?<=" + w + ")(?!" + w + (nulWord ? "|\\z)" : ")"), Kind::Eow});
            return;
        }
        Token t = r < 40 ? any() : r < 58 ? cls() : lit();
        tokens_.push_back(t);
        if (closures_ < opt_.maxClosures && pick(100) < 45) {
            ++closures_;
            Token &last = tokens_.back();
            bool plus = pick(3) == 0;
            std::string op = plus ? "+" : "*";
            std::string pop = op;
            if (last.pcre == "(?!)")
                last.pcre = "(?:(?!))";
            // A second operator changes nothing: 'a**', 'a*+', 'a+*' and 'a++' are 'a*' or 'a+'.
            if (pick(8) == 0)
                op += pick(2) ? "*" : "+";
            last.ours += op;
            last.pcre += pop;
        }
    }

    Token any() { return {".", "[\\x01-\\xff]", Kind::Any}; }

    Token lit() {
        static const char common[] = "aab-_ A1\xe1\xe9";
        static const char special[] = ".[*+()\\^$";
        unsigned char c;
        int r = pick(10);
        if (r < 6)
            c = static_cast<unsigned char>(common[pick(sizeof common - 1)]);
        else if (r < 8)
            c = static_cast<unsigned char>(special[pick(sizeof special - 1)]);
        else
            c = static_cast<unsigned char>(1 + pick(255));
        std::string ours;
        if (c == '^' || c == '$') {
            ours = pick(2) ? std::string(1, static_cast<char>(c))
                           : std::string{'\\', static_cast<char>(c)};
        } else if (c == '.' || c == '[' || c == '*' || c == '+' || c == '(' || c == ')' ||
                   c == '\\') {
            ours = std::string{'\\', static_cast<char>(c)};
        } else if ((c < '1' || c > '9') && c != '<' && c != '>' && pick(6) == 0) {
            ours = std::string{'\\', static_cast<char>(c)}; // an escape of a plain byte
        } else {
            ours = std::string(1, static_cast<char>(c));
        }
        return {ours, hex(c), Kind::Lit};
    }

    // Class members as the class rules give them: members by their low seven
    // bits, ranges between signed bytes, a range's end starting the next one.
    Token cls() {
        std::vector<bool> set(128, false);
        auto add = [&](int v) { set[static_cast<unsigned char>(v) & 0x7F] = true; };
        auto member = [&]() {
            static const char common[] = "abcz0_A- ^$.*[\\\xe1\xe9";
            for (;;) {
                unsigned char c = pick(4)
                                      ? static_cast<unsigned char>(common[pick(sizeof common - 1)])
                                      : static_cast<unsigned char>(1 + pick(255));
                if (c != ']' && c != '-')
                    return c;
            }
        };
        bool neg = pick(3) == 0;
        std::string text = neg ? "[^" : "[";
        bool leadDash = pick(6) == 0, leadBracket = pick(6) == 0;
        if (leadDash) {
            text += '-';
            add('-');
        }
        if (leadBracket) {
            text += ']';
            add(']');
        }
        int n = (leadBracket ? 0 : 1) + pick(3);
        for (int i = 0; i < n; ++i) {
            unsigned char a = member();
            if (i == 0 && !leadDash && !leadBracket && a == '^')
                a = 'q'; // would read as the negation, or as a second '^'
            text += static_cast<char>(a);
            add(a);
            int kind = pick(4);
            unsigned char prev = a;
            for (int chain = 0; chain < (kind == 3 ? 2 : kind == 2 ? 1 : 0); ++chain) {
                unsigned char b = member();
                text += '-';
                text += static_cast<char>(b);
                for (int v = static_cast<signed char>(prev) + 1; v <= static_cast<signed char>(b);
                     ++v)
                    add(v);
                prev = b;
            }
        }
        if (pick(6) == 0) {
            text += '-';
            add('-');
        }
        text += ']';
        return {text, byteClass(set, !neg), Kind::Class};
    }

    std::mt19937_64 rng_;
    Options opt_;
    std::vector<bool> words_ = defaultWords();
    std::vector<Token> tokens_;
    std::vector<int> open_;
    int tagc_ = 1;
    int closures_ = 0;
    bool hasRef_ = false;

    static std::vector<bool> defaultWords() {
        std::vector<bool> w(128, false);
        for (int c = '0'; c <= '9'; ++c)
            w[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            w[c] = true;
        for (int c = 'a'; c <= 'z'; ++c)
            w[c] = true;
        w['_'] = true;
        return w;
    }
};

} // namespace retest

#endif // HUSHWARDEN_TESTS_REGEXP_GEN_H
