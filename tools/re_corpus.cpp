// hushwarden-re test --corpus: what a list refuses in a chat log, counted by
// the pattern that decides each message, through the plug-in's own screening.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "tools/re_cli.h"
#include "tools/re_screen.h"

namespace hwre {
namespace {

using hwtools::Json;

// ---- test --corpus: what a list would refuse in a chat log ----

struct CorpusRow {
    std::size_t count = 0;
    std::size_t budget = 0; // of count: banned as its budget ran out
    // Starts as an empty array, so a row without examples is written as [] and not as null.
    Json first = Json::array();
    // Counts the message in any case, but keeps it as an example only while fewer than shown are
    // held: with 3, a fourth raises count alone. kShowAll is the largest size_t, so it sets no
    // practical limit, and 0 keeps none.
    void add(std::size_t shown, const std::string &file, std::size_t line, const std::string &text,
             bool ranOut = false) {
        ++count;
        budget += ranOut ? 1 : 0;
        if (first.size() < shown)
            first.push_back(
                {{"file", hwtools::bytes(file)}, {"line", line}, {"text", hwtools::bytes(text)}});
    }
};

// The bytes at a corpus's head that are looked at for NULs.
constexpr std::size_t kTextHead = 1 << 16;

// Why the head of a corpus is no chat text, or null: a compressed or binary
// file, or UTF-16, read as chat would count nothing the operator meant.
const char *notText(const std::string &head, bool first) {
    // The length is stored because a signature may itself hold a zero byte, as the xz entry does,
    // where strlen would stop short.
    struct Magic {
        const char *bytes;
        std::size_t size;
        const char *why;
    };
    static const Magic kMagic[] = {
        {"\x1f\x8b", 2, "it is gzip-compressed: decompress it first (zcat FILE | ... --corpus -)"},
        {"BZh", 3, "it is bzip2-compressed: decompress it first (bzcat FILE | ... --corpus -)"},
        {"\xfd\x37\x7a\x58\x5a\x00", 6,
         "it is xz-compressed: decompress it first (xzcat FILE | ... --corpus -)"},
        {"\x28\xb5\x2f\xfd", 4, "it is zstd-compressed: decompress it first (zstdcat FILE | ...)"},
        {"PK\x03\x04", 4, "it is a zip archive, not a chat log"},
        {"\xff\xfe", 2, "it is UTF-16 text: save it as plain UTF-8"},
        {"\xfe\xff", 2, "it is UTF-16 text: save it as plain UTF-8"},
    };
    // Signatures count only at the start of the file, hence first. compare clamps to the head's
    // length, so a line shorter than a signature is simply unequal.
    for (const Magic &m : kMagic)
        if (first && head.compare(0, m.size, m.bytes, m.size) == 0)
            return m.why;
    if (head.find('\0') != std::string::npos)
        return "it holds NUL bytes: it is a binary file or UTF-16 text, not a chat log";
    return nullptr;
}

// The corpus opened: standard input for "-", else a regular file opened
// without blocking, so that a FIFO in its place cannot stall us.
FILE *openCorpus(const std::string &file, std::string &why) {
    // The caller must not close this stream as it closes an opened file; readCorpus gives it a
    // deleter that does nothing.
    if (file == "-")
        return stdin;
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    // The check is made on the open descriptor, so it concerns the very file that will be read. A
    // directory opens without error for reading, so errno says nothing here and EISDIR is named
    // outright.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "it is not a regular file";
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both. On failure it is still
    // ours to close, after the reason is taken, since close may change errno.
    FILE *in = fdopen(fd, "rb");
    if (in == nullptr) {
        why = std::strerror(errno);
        close(fd);
    }
    return in;
}

// One line of a corpus: plain text goes as it is; in a JSON corpus, the
// message records' texts. False: a line that breaks the corpus's form.
bool corpusLine(std::string &line, std::size_t lineno, bool &records, const CorpusSink &each) {
    // The first line settles the form for the whole file, through the caller's records flag. It
    // must parse as an object with a "type": a chat line such as "{hi}" parses to a discarded
    // value, which is no object, and the file stays plain text.
    if (lineno == 1 && !line.empty() && line[0] == '{') {
        Json j = Json::parse(line, nullptr, false);
        records = j.is_object() && j.contains("type");
    }
    if (!records) {
        // Drops the carriage return that a CRLF ending leaves once the line feed is gone. Empty
        // lines of plain text are still passed on and count as messages.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        each(lineno, line);
        return true;
    }
    if (line.empty())
        return true;
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("type"))
        return false;
    const Json *fields = j.contains("fields") ? &j["fields"] : nullptr;
    // Records of other types, and messages without a string text, are skipped without an error.
    // The order of the tests matters: the const [] requires that the key exists.
    if (j["type"] == "message" && fields != nullptr && fields->is_object() &&
        fields->contains("text") && (*fields)["text"].is_string())
        each(lineno, hwtools::bytesOf((*fields)["text"]));
    return true;
}

// Redraws only when the whole percentage changes; shown holds the last one drawn, and the caller's
// starting value of -1 lets 0% appear. At 25% the bar has 40 * 25 / 100 = 10 marks and 30 spaces.
void progressBar(FILE *in, double total, int &shown, const std::string &file) {
    int percent = static_cast<int>(100.0 * static_cast<double>(ftello(in)) / total);
    if (percent == shown)
        return;
    shown = percent;
    const int width = 40;
    int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%% of %s", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), percent,
                 hwtools::printable(file).c_str());
}

} // namespace

// Calls each as the lines are read, so when this returns false the lines before the trouble have
// already been delivered. problem is set on each false return.
bool readCorpus(const std::string &file, const CorpusSink &each, std::string &problem) {
    std::string why;
    FILE *opened = openCorpus(file, why);
    if (opened == nullptr) {
        problem = cannotRead(file, why);
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> in(opened,
                                              file == "-" ? [](FILE *) { return 0; } : std::fclose);
    struct stat st {};
    // The bar needs a known total, so standard input gets none, and it is drawn only on a terminal
    // and for files above 1 MiB.
    bool progress = file != "-" && fstat(fileno(in.get()), &st) == 0 &&
                    isatty(STDERR_FILENO) != 0 && st.st_size > (1 << 20);
    int shown = -1;
    bool records = false;
    std::size_t lineno = 0;
    // getline allocates and enlarges this buffer, which the stream's unique_ptr does not cover, so
    // each return after the loop has begun must free it.
    char *buf = nullptr;
    std::size_t capacity = 0;
    std::string line;
    bool ok = true;
    std::size_t headRead = 0;
    for (ssize_t n; ok && (n = getline(&buf, &capacity, in.get())) >= 0;) {
        // Uses the returned length, not the terminator, so NUL bytes inside the line survive for
        // notText to find.
        line.assign(buf, static_cast<std::size_t>(n));
        // The head decides: a compressed or binary file is refused before a count.
        const char *bad = headRead < kTextHead ? notText(line, lineno == 0) : nullptr;
        // Advances by whole lines, line feed included. A line that starts before the limit is
        // examined in full, even where it runs past it.
        headRead += line.size();
        if (bad != nullptr) {
            std::free(buf);
            problem = hwtools::printable(file) + ":" + std::to_string(lineno + 1) +
                      ": not a chat log: " + bad;
            return false;
        }
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // Raised before corpusLine, which recognises the first line by number 1; the refusal above
        // comes earlier and so adds 1 itself.
        ++lineno;
        ok = corpusLine(line, lineno, records, each);
        // The mask holds for every 16384th line, which keeps the position query and the drawing
        // rare.
        if (progress && (lineno & 0x3FFF) == 0)
            progressBar(in.get(), static_cast<double>(st.st_size), shown, file);
    }
    // getline returns -1 both at the end of the file and on an error, so the stream's error flag
    // has to tell them apart.
    bool readError = std::ferror(in.get()) != 0;
    std::free(buf);
    if (progress)
        std::fprintf(stderr, "\r\033[K");
    // A line of the wrong form is reported ahead of a read error. The read error is given as EIO
    // because the calls since then may have changed errno.
    if (!ok)
        problem = hwtools::printable(file) + ":" + std::to_string(lineno) +
                  ": not a JSON record of hushwarden-host --json (the first line is one, so "
                  "every line must be)";
    else if (readError)
        problem = cannotRead(file, std::strerror(EIO));
    return ok && !readError;
}

// Screens all the corpora with one Screener and adds their counts together; each example keeps its
// own file name and line.
int runCorpus(BannedList &list, const Options &options, hwtools::Sink &sink) {
    Screener screener(list);
    const std::vector<Pattern> &patterns = list.patterns();
    // Runs parallel to patterns: row i belongs to patterns[i]. The lambda finds it as expression -
    // 1, so expressions must be numbered from 1 in list order.
    std::vector<CorpusRow> byPattern(patterns.size());
    // The map is ordered, so the reasons come out sorted by their text.
    std::map<std::string, CorpusRow> byReason;
    CorpusRow passed;
    std::size_t messages = 0;
    const std::size_t show = options.show;
    for (const std::string &corpus : options.corpus) {
        const std::string name = corpus == "-" ? "<stdin>" : corpus;
        std::string problem;
        bool read = readCorpus(
            corpus,
            [&](std::size_t line, const std::string &text) {
                // Each message lands in exactly one row below, so messages = passed + banned +
                // scanner: 10 messages may be 6 passed, 3 banned by patterns and 1 refused for
                // another reason.
                ++messages;
                Screening s = screener.screen(text);
                if (!s.refused)
                    passed.add(show, name, line, text);
                else if (const Pattern *p = screener.pattern(s.expression); p != nullptr)
                    byPattern[static_cast<std::size_t>(p->expression) - 1].add(show, name, line,
                                                                               text, s.budget);
                else
                    byReason[s.reason.empty() ? "banned" : s.reason].add(show, name, line, text);
            },
            problem);
        // One unusable corpus ends the run without a corpus record, even if earlier ones were read
        // in full.
        if (!read)
            return readFailed(sink, problem);
    }
    Json rows = Json::array();
    Json unused = Json::array();
    std::size_t banned = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        Json row = patternFields(patterns[i]);
        row["banned"] = byPattern[i].count;
        row["budget"] = byPattern[i].budget;
        row["first"] = byPattern[i].first;
        banned += byPattern[i].count;
        // Zero means that the pattern decided no message; it may still match some that were
        // credited to another pattern.
        if (byPattern[i].count == 0)
            unused.push_back(patternFields(patterns[i]));
        rows.push_back(std::move(row));
    }
    Json reasons = Json::array();
    // Totals the refusals that no pattern of the list accounts for, which banned leaves out.
    std::size_t scanner = 0;
    for (const auto &[reason, row] : byReason) {
        reasons.push_back(
            {{"reason", hwtools::bytes(reason)}, {"banned", row.count}, {"first", row.first}});
        scanner += row.count;
    }
    Json files = Json::array();
    for (const std::string &corpus : options.corpus)
        files.push_back(hwtools::bytes(corpus == "-" ? "<stdin>" : corpus));
    sink.emit({{"type", "corpus"},
               {"rules", hwtools::bytes(list.file())},
               {"files", std::move(files)},
               {"messages", messages},
               {"banned", banned},
               {"scanner", scanner},
               {"passed", passed.count},
               {"patterns", std::move(rows)},
               {"reasons", std::move(reasons)},
               {"firstPassed", passed.first},
               {"unused", std::move(unused)}});
    // Refused messages are the result asked for, not a failure, so they do not affect the exit
    // status.
    return kExitOk;
}

} // namespace hwre
