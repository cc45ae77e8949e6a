// The plug-in's own screening of one chat text, and the reader of chat logs
// (see re_screen.h).
#include "tools/re_screen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sound/sound.h"

namespace hwre {

using hwtools::Json;

// Success means the file was read, not that its patterns compiled: the caller must look at errors
// as well. When the load fails, errors is left as it was.
bool loadForTest(BannedList &list, const std::string &file, int &errors) {
    std::string why;
    if (!list.load(file, why)) {
        std::fprintf(stderr, "hushwarden-re: cannot read %s: %s\n",
                     hwtools::printable(file).c_str(), why.c_str());
        return false;
    }
    errors = 0;
    for (const Finding &f : list.findings()) {
        std::string where = hwtools::printable(file);
        if (f.line != 0)
            where += ':' + std::to_string(f.physical);
        if (f.line != 0 && f.physical != f.line)
            where += ": (loader line " + std::to_string(f.line) + ") ";
        else
            where += ": ";
        std::fprintf(stderr, "%serror: %s [%s]\n", where.c_str(),
                     hwtools::printable(f.text).c_str(), f.code.c_str());
        ++errors;
    }
    return true;
}

// The list is held by reference and must outlive the screener. server_ is built from sender_,
// which works because sender_ is declared before it in the class.
Screener::Screener(BannedList &list)
    : list_(list), sender_(list.host().addUser({"sender", 0, 0, 0, 0, Point{}})), server_{sender_} {
}

Screening Screener::screen(const std::string &text) {
    standin::Host &host = list_.host();
    MyState &state = list_.state();
    Screening s;
    // Events left from earlier work would be taken for this text's reply or logs.
    host.clearEvents();
    state.debug = 0;
    s.refused = checksound(text.c_str(), &server_, &state) != 0;
    for (const standin::Event &e : host.events) {
        // The first message to the user is kept as the reply; later ones are ignored.
        if (e.kind == standin::EventKind::UserMessage && s.reason.empty())
            s.reason = e.text;
        if (e.kind != standin::EventKind::Log)
            continue;
        s.logs.push_back(e.text);
        int n = 0;
        int line = 0;
        // Both numbers must be read for the log to count as a budget report; the line itself isn't
        // used.
        if (std::sscanf(e.text.c_str(), kBudgetLog, &n, &line) == 2) {
            s.expression = n;
            s.budget = true;
        }
    }
    if (s.budget) // every cue that meets the budget is to be told, not just the first
        matcherView(state, true);
    // The second run is needed just when a ban came with neither a reply nor a budget report, so
    // the pattern is still unknown. Its events aren't added to s.logs, which keeps the trace out
    // of the result.
    if (s.refused && s.reason.empty() && !s.budget) {
        host.clearEvents();
        state.debug = 1;
        checksound(text.c_str(), &server_, &state);
        state.debug = 0;
        for (const standin::Event &e : host.events) {
            int n = 0;
            if (e.kind == standin::EventKind::Log &&
                std::sscanf(e.text.c_str(), "expression %d", &n) == 1) {
                // The first trace line that starts with "expression" and a number names the
                // pattern, so the search ends there.
                s.expression = n;
                break;
            }
        }
    }
    host.clearEvents();
    return s;
}

// Expression 0, which a Screening has when no pattern was named, gives null. Otherwise the pointer
// leads into the list's own vector.
const Pattern *Screener::pattern(int expression) const {
    const std::vector<Pattern> &all = list_.patterns();
    if (expression < 1 || static_cast<std::size_t>(expression) > all.size())
        return nullptr;
    return &all[static_cast<std::size_t>(expression) - 1];
}

Json patternFields(const Pattern &p) {
    // "line" is the line in the file and "loaderLine" the loader's count; the text renderers
    // compare the two to decide whether to show both.
    return {{"expression", p.expression},
            {"line", p.physical},
            {"loaderLine", p.line},
            {"pattern", hwtools::bytes(p.text)}};
}

// A corpus is plain text, a message a line (a carriage return before the line
// feed dropped), or the JSON lines that hushwarden-host --json writes (its
// message records with a text). Each message goes to each as it is read.
bool readCorpus(const std::string &file, const CorpusSink &each) {
    auto fail = [&](const char *why) {
        std::fprintf(stderr, "hushwarden-re: cannot read %s: %s\n",
                     hwtools::printable(file).c_str(), why);
        return false;
    };
    // Opened without blocking, so that a FIFO in its place cannot stall us.
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        return fail(std::strerror(errno));
    // The check is made on the open descriptor and not on the path, so it concerns the very file
    // that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "it is not a regular file");
    }
    // From here the stream owns the descriptor and closes it on every return. If fdopen fails
    // there is no stream, so the descriptor is closed by hand.
    std::unique_ptr<FILE, int (*)(FILE *)> in(fdopen(fd, "rb"), std::fclose);
    if (!in) {
        close(fd);
        return fail(std::strerror(errno));
    }
    // The bar is drawn just on a terminal and for files above 1 MiB (1048576 bytes), which also
    // keeps total above zero for the division below.
    bool progress = isatty(STDERR_FILENO) != 0 && st.st_size > (1 << 20);
    auto total = static_cast<double>(st.st_size);
    int shown = -1;
    bool records = false;
    std::size_t lineno = 0;
    // getline allocates this buffer and grows it as needed, so it must go back through std::free,
    // also on the early return.
    char *buf = nullptr;
    std::size_t capacity = 0;
    std::string line;
    for (ssize_t n; (n = getline(&buf, &capacity, in.get())) >= 0;) {
        // The length is passed on so that NUL bytes within a line are kept.
        line.assign(buf, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        ++lineno;
        // The first line settles the format for the whole file. A line that merely begins with a
        // brace, but isn't an object with a type, leaves the file as plain text.
        if (lineno == 1 && !line.empty() && line[0] == '{') {
            Json j = Json::parse(line, nullptr, false);
            records = j.is_object() && j.contains("type");
        }
        if (!records) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Empty lines of plain text are handed over too, while among records they are skipped;
            // both count in lineno.
            each(lineno, line);
        } else if (!line.empty()) {
            Json j = Json::parse(line, nullptr, false);
            if (!j.is_object() || !j.contains("type")) {
                std::fprintf(stderr,
                             "hushwarden-re: %s:%zu: not a JSON record of hushwarden-host --json "
                             "(the first line is one, so every line must be)\n",
                             hwtools::printable(file).c_str(), lineno);
                std::free(buf);
                return false;
            }
            const Json *fields = j.contains("fields") ? &j["fields"] : nullptr;
            // Records of other types, and messages without a text string, are passed over without
            // a report.
            if (j["type"] == "message" && fields != nullptr && fields->is_object() &&
                fields->contains("text") && (*fields)["text"].is_string())
                each(lineno, hwtools::bytesOf((*fields)["text"]));
        }
        // The position is looked at once in 16384 lines, and the bar is redrawn just when the
        // percentage has changed. At 50 percent, 50 * 40 / 100 = 20 of the 40 places are filled.
        if (progress && (lineno & 0x3FFF) == 0) {
            int percent = static_cast<int>(100.0 * static_cast<double>(ftello(in.get())) / total);
            if (percent != shown) {
                shown = percent;
                const int width = 40;
                int filled = percent * width / 100;
                std::fprintf(stderr, "\r[%s%s] %3d%% of %s", std::string(filled, '#').c_str(),
                             std::string(width - filled, ' ').c_str(), percent,
                             hwtools::printable(file).c_str());
            }
        }
    }
    // getline returns -1 both at the end and on a failure, so the stream's error flag has to tell
    // them apart, while the stream is still open.
    bool readError = std::ferror(in.get()) != 0;
    std::free(buf);
    // The bar is wiped before any error is printed, so that the message starts on a clear line.
    if (progress)
        std::fprintf(stderr, "\r\033[K");
    return readError ? fail(std::strerror(EIO)) : true;
}

} // namespace hwre
