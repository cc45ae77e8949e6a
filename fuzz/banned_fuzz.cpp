// The banned file's loader and the operator commands: a file of any bytes, then
// chat lines and commands from an operator and a guest, file changes between
// them, and allocations refused at chosen points. After every step the host has
// only been called the way it allows, and after unload every block is back.
//
// Input: byte 0 refuses the N-th allocation from load on (0: none). Then the
// banned file's bytes up to the first NUL, where 0x01 stands for a NUL byte
// and the shorthand of settest::expandLines writes out hostile shapes (a line
// repeated, a run of closures). Every cue must stay within the list's budget;
// the most work of a cue and of a load are reported at exit.
// Then the steps, one a line: a selector byte and its text. Selector bits 0-2:
// 0 talk, 1 xtlk, 2 whis, 3 xwis, 4 gmsg, 5 rmsg (the text as chat), 6 rewrite
// the file with the text (0x01 for NUL, 0x02 for a line feed), 7 remove the
// file. Bit 3: the operator sends it, else the guest. Bit 4: refuse the k-th
// allocation from now, k = (selector >> 5) + 1.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/s-pluginapi.h"
#include "plugin/hushwarden.h"
#include "regexp/budget.h"
#include "reliability/driver.h"
#include "standin/standin.h"
#include "support/guarded.h"
#include "tests/regexp/set_support.h"

namespace {

constexpr std::size_t kMaxSteps = 64;
// Each reload costs a whole load; a few of them show what reloading does, and
// more would only add up load times past the slow-unit limit.
constexpr std::size_t kMaxReloads = 4;
// The list command sends a line for each item of each program: over a file
// that the shorthand blew up to megabytes it is a million host calls, within
// its bound unsanitized but past the slow-unit limit under ASan, and it only
// repeats the listing that smaller files show. It is sent while every file of
// the input stayed under this size.
constexpr std::size_t kMaxListedBytes = 64 * 1024;

[[noreturn]] void fail(const char *what, const std::string &detail = "") {
    std::fprintf(stderr, "banned_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

// A folder of its own for the file, made by mkdtemp under $TMPDIR when it is
// set (run-fuzz.sh gives each target a scratch folder of its own, removed
// however the target ends), else in memory where the system has one: private
// to this run, and the only folder the run ever removes. A run that crashes
// leaves it behind; it never removes a folder that another run (perhaps in
// another pid namespace) may be using.
struct Place {
    std::string dir;
    std::string file;
    Place() {
        const char *tmpdir = std::getenv("TMPDIR");
        const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir
                                 : access("/dev/shm", W_OK) == 0      ? "/dev/shm"
                                                                      : "/tmp";
        std::string tmpl = base + "/hw-banned-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            fail("mkdtemp");
        dir = tmpl;
        file = dir + "/bad-sounds.txt";
    }
    ~Place() {
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string &bytes) const {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            fail("writing the banned file");
        close(fd);
    }
};

std::string unescape(std::string_view text, bool lineFeeds) {
    std::string out(text);
    for (char &c : out) {
        if (c == '\x01')
            c = '\0';
        else if (lineFeeds && c == '\x02')
            c = '\n';
    }
    return out;
}

// The file with the shorthand of hostile shapes written out (settest::expandLines).
std::string expanded(const std::string &bytes) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = bytes.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(bytes.substr(from, at - from));
    lines.push_back(bytes.substr(from));
    std::string out;
    const std::vector<std::string> all = settest::expandLines(lines);
    for (std::size_t i = 0; i < all.size(); ++i)
        out += all[i] + (i + 1 < all.size() ? "\n" : "");
    return out;
}

std::vector<unsigned char> chatPayload(unsigned kind, std::string_view text) {
    standin::Bytes b;
    switch (kind) {
    case 1: return hwrel::xtalk(text.substr(0, 255));
    case 2: return b.u32(2).text(text).b;
    case 3: {
        text = text.substr(0, 255);
        b.u32(2).u16(static_cast<unsigned>(text.size() + 3)).bytes(standin::encodeCString(text));
        return b.zeros(1).b;
    }
    default: return b.text(text).b;
    }
}

// The most work that a cue cost the list and that a load's build took, in
// counted units: what the bounds must hold for every input.
struct MostWork {
    uint64_t cue = 0, build = 0;
    std::string cueWhat, buildWhat;
    ~MostWork() {
        if (cue > 0)
            std::fprintf(stderr, "banned_fuzz: most work of a cue %llu units: %s\n",
                         static_cast<unsigned long long>(cue), cueWhat.c_str());
        if (build > 0)
            std::fprintf(stderr, "banned_fuzz: most work of a load %llu steps: %s\n",
                         static_cast<unsigned long long>(build), buildWhat.c_str());
    }
    template <typename Describe> void note(const MyState *state, Describe &&describe) {
        if (state == nullptr)
            return;
        if (state->listWork > cue) {
            cue = state->listWork;
            cueWhat = describe();
        }
        ReListReport built;
        reListReport(&state->list, &built);
        if (built.buildWork > build) {
            build = built.buildWork;
            buildWhat = describe();
        }
    }
};

const uint32_t kChatCodes[] = {MSG_TALK, MSG_XTALK, MSG_WHISPER, MSG_XWHISPER, MSG_GMSG, MSG_RMSG};

void checkCalls(const std::vector<standin::Event> &events, std::size_t from,
                const ServerUserRec *sender, bool fromOperator, bool loading = false) {
    std::string wrong = hwrel::misaddressed(events, from, sender, fromOperator, loading);
    if (!wrong.empty())
        fail(wrong.c_str());
}

// The loader's reports of one load or reload match what the file's bytes call for.
void checkReport(const std::vector<standin::Event> &events, std::size_t from,
                 const std::string &bytes, bool present, const std::string &fn) {
    std::vector<std::string> got;
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].kind == standin::EventKind::Log &&
            (events[i].text.rfind("Error ", 0) == 0 ||
             events[i].text.rfind("Open failed", 0) == 0 ||
             events[i].text.rfind("Read failed", 0) == 0))
            got.push_back(events[i].text);
    std::vector<std::string> want;
    if (present)
        want = hwrel::expectedLoad(bytes, fn).errors;
    else
        want.push_back(std::string("Open failed ") + std::strerror(ENOENT) +
                       ", errno=" + std::to_string(ENOENT) + ", on file " + fn);
    if (got != want)
        fail("the loader's reports differ from what the file calls for",
             std::to_string(got.size()) + " reported, " + std::to_string(want.size()) + " wanted");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static hwrel::SlowestMessage slowestChat("banned_fuzz: slowest message");
    static hwrel::SlowestMessage slowestCommand("banned_fuzz: slowest command");
    static Place place;
    static MostWork mostWork;
    static hwtest::GuardedBlock block{70000};
    if (size < 1)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::size_t nul = input.find('\0');
    std::string fileBytes = expanded(unescape(input.substr(0, nul), false));
    place.write(fileBytes);
    bool present = true;

    standin::Host host;
    ServerState server{};
    ServerUserPtr op = host.addUser({"op", 1, 1, 1, 0, {10, 10}});
    ServerUserPtr guest = host.addUser({"guest", 0, 2, 2, 0, {20, 20}});
    std::string self = "hushwarden.so";
    std::string fn = place.file;
    char *argv[] = {self.data(), fn.data(), nullptr};
    if (data[0] != 0)
        host.failAllocation(data[0]);
    MyState *state = nullptr;
    const double loadUs = hwrel::timed(
        [&] { return static_cast<MyState *>(initializeServerPlugin(1, 2, argv)); }, state);
    fuzzbound::noteLoad(fileBytes.size(), loadUs);
    checkCalls(host.events, 0, nullptr, false, true);
    bool refused = hwrel::ledger(host.events).refused > 0;
    if (state == nullptr && !refused)
        fail("load failed without a refused allocation");
    if (state != nullptr && !refused)
        checkReport(host.events, 0, fileBytes, true, fn);

    std::string_view steps = nul == std::string_view::npos ? "" : input.substr(nul + 1);
    std::size_t reloads = 0;
    std::size_t largestFile = fileBytes.size();
    for (std::size_t n = 0; !steps.empty() && n < kMaxSteps; ++n) {
        std::size_t eol = steps.find('\n');
        std::string_view step = steps.substr(0, eol);
        steps = eol == std::string_view::npos ? "" : steps.substr(eol + 1);
        if (step.empty())
            continue;
        const auto selector = static_cast<unsigned char>(step[0]);
        const std::string_view text = step.substr(1);
        if (selector & 0x10)
            host.failAllocation((selector >> 5) + 1);
        const unsigned kind = selector & 7;
        if (kind == 6) {
            fileBytes = unescape(text, true);
            largestFile = std::max(largestFile, fileBytes.size());
            place.write(fileBytes);
            present = true;
            continue;
        }
        if (kind == 7) {
            unlink(place.file.c_str());
            present = false;
            continue;
        }
        ServerUserPtr sender = (selector & 8) ? op : guest;
        if (sender == op && reloads >= kMaxReloads && text.find("reload") != std::string_view::npos)
            continue;
        if (sender == op && largestFile > kMaxListedBytes &&
            text.find("list") != std::string_view::npos)
            continue;
        server.currentUser = sender;
        auto msg = standin::makeMessage(kChatCodes[kind], chatPayload(kind, unescape(text, false)));
        auto *in = reinterpret_cast<ClientMsg *>(block.place(msg.data(), msg.size()));
        std::size_t from = host.events.size();
        std::size_t refusedBefore = hwrel::ledger(host.events).refused;
        ClientMsg *out = nullptr;
        double took = hwrel::timed([&] { return handleMessage(&server, state, in); }, out);
        auto describe = [&] {
            return standin::eventName(kChatCodes[kind]) + " " + standin::quote(text) +
                   " with the banned file " + standin::quote(fileBytes.substr(0, 300)) +
                   (fileBytes.size() > 300 ? "..." : "");
        };
        if (hwrel::answered(host.events, from))
            slowestCommand.note(took, describe);
        else
            slowestChat.noteRepeatable(
                took, host.events, [&] { return handleMessage(&server, state, in); }, describe);
        mostWork.note(state, describe);
        if (state != nullptr && state->listWork > kReListBudget + kReCallCost + 1024 + 64)
            fail("a cue cost the list more than its budget", describe());
        if (out != nullptr && out != in)
            fail("verdict is neither the message nor null");
        if (std::memcmp(in, msg.data(), msg.size()) != 0)
            fail("the message was changed");
        checkCalls(host.events, from, sender, sender == op);
        if (state == nullptr && host.events.size() != from)
            fail("a failed load still calls the host");
        if (state != nullptr && state->debug != 0 && state->debug != 1)
            fail("debug is neither 0 nor 1");
        const bool reloaded = hwrel::reloaded(host.events, from);
        fuzzbound::noteMessage(host.events.size() - from, took, reloaded,
                               present ? fileBytes.size() : 0);
        reloads += reloaded ? 1 : 0;
        if (reloaded && hwrel::ledger(host.events).refused == refusedBefore)
            checkReport(host.events, from, fileBytes, present, fn);
    }

    shutdownServerPlugin(&server, state);
    hwrel::Ledger l = hwrel::ledger(host.events);
    if (l.granted != l.released || host.liveBlocks() != 0)
        fail("blocks left after unload",
             std::to_string(l.granted) + " granted, " + std::to_string(l.released) + " released");
    return 0;
}
