// Odd things named as the banned file, through the stand-in host: what the log
// gets at load, what the operator and the log get at a reload, how many
// patterns are in force after each, and whether a cue is banned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "reliability/driver.h"
#include "sound/sound.h"
#include "support/banned_file.h"

namespace {

using Lines = std::vector<std::string>;

std::string problem(const char *what, int err, const std::string &fn) {
    return std::string(what) + " failed " + std::strerror(err) + ", errno=" + std::to_string(err) +
           ", on file " + fn;
}
std::string openFailed(int err, const std::string &fn) { return problem("Open", err, fn); }
// No banned list needs more than 16 MiB.
constexpr off_t kLimit = off_t{16} << 20;
static_assert(kLimit == kBannedMaxBytes);

std::string tooLarge(const std::string &fn) {
    return "Open failed: " + fn + " is larger than 16777216 bytes";
}

// A sparse file of size bytes that starts with head.
std::string sparse(const std::string &path, const std::string &head, off_t size) {
    std::ofstream(path, std::ios::binary) << head;
    EXPECT_EQ(truncate(path.c_str(), size), 0) << std::strerror(errno);
    return path;
}

// Descriptors this process has open.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

using hwrel::compileError;

std::pair<Lines, std::size_t> expectedLoad(const std::string &bytes, const std::string &fn) {
    hwrel::Expected e = hwrel::expectedLoad(bytes, fn);
    for (auto &line : e.errors)
        line = "log: " + line;
    return {e.errors, e.patterns};
}

// Runs fn; if it has not returned after a few seconds, opens the FIFO for
// writing once so that a reader stuck in open() gets free, and says so.
bool returnsWithoutBlocking(const std::string &fifo, const std::function<void()> &fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
            rescued = true;
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
    });
    fn();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    return !rescued;
}

std::string garbage(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(1, 255); // NULs have rows of their own
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

struct Row {
    const char *what;
    std::string path;
    Lines atLoad;                            // before the version line
    std::size_t patterns;                    // in force after the load
    std::string cue;                         // a cue to try after the load, and after the reload
    bool cueBanned;                          // after the load
    std::function<void()> between = nullptr; // runs between load and reload
    Lines atReload;                          // before "Reload of regular expressions complete"
    std::size_t reloadPatterns;              // in force after the reload
    bool cueBannedAfterReload;
};

} // namespace

TEST(OddBannedFiles, EachHasItsExactOutcomeAtLoadAndAtReload) {
    hwtest::BannedFile work("boom\n"); // a folder for the odd files of this test
    auto at = [&](const char *name) { return (work.dir / name).string(); };
    auto put = [&](const char *name, const std::string &bytes) {
        std::ofstream(at(name), std::ios::binary) << bytes;
        return at(name);
    };

    const std::string fifo = at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string sock = at("socket");
    int sfd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sfd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(sfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    const std::string locked = put("locked.txt", "boom\n");
    chmod(locked.c_str(), 0);
    const std::string removed = put("removed.txt", "fart\nboom\n");
    const std::string nuls = put("nuls.txt", std::string(2000, '\0'));
    const std::string cutAtNul = put("cut-at-nul.txt", std::string("^\\)ab\0cd$\nboom\n", 15));
    const std::string binary = garbage(4096, 7);
    const std::string garbageFile = put("garbage.bin", binary);
    const auto garbageLoad = expectedLoad(binary, garbageFile);
    const Lines &garbageErrors = garbageLoad.first;
    const std::size_t garbagePatterns = garbageLoad.second;
    // 100,000 lines, one pattern in a hundred and comments between them (a
    // list of 100,000 patterns is a question of load cost, not of outcome).
    std::string many;
    for (int i = 1; i < 100000; ++i)
        many +=
            i % 100 == 0 ? "^\\)n" + std::to_string(i) + "$\n" : "# " + std::to_string(i) + "\n";
    many += "a)\n"; // line 100,000 keeps its number
    const std::string manyLines = put("many-lines.txt", many);
    const std::string tenKb(10240, 'a');
    const std::string longLines = put("long-lines.txt", tenKb + "\n" + tenKb + "\na)\n");
    const std::string missing = at("absent.txt");
    const std::string dir = work.dir.string();
    const std::string mem = "/proc/self/mem";
    const std::string huge = sparse(at("huge.txt"), "boom\n", off_t{2} << 30);
    const std::string overLimit = sparse(at("over.txt"), "boom\n", kLimit + 1);
    // At the limit: read whole, 32,768 pieces of NULs behind the pattern.
    const std::string atLimit = sparse(at("at-limit.txt"), "boom\n", kLimit);

    auto both = [](const std::string &line) {
        return Lines{"log: " + line, "private op: " + line};
    };
    const bool root = geteuid() == 0;
    std::vector<Row> rows = {
        {"a folder: refused like an open failure",
         dir,
         {"log: " + openFailed(EISDIR, dir)},
         0,
         ")boom",
         false,
         nullptr,
         both(openFailed(EISDIR, dir)),
         0,
         false},
        {"/dev/null, a character device",
         "/dev/null",
         {"log: " + openFailed(EINVAL, "/dev/null")},
         0,
         ")boom",
         false,
         nullptr,
         both(openFailed(EINVAL, "/dev/null")),
         0,
         false},
        {"a FIFO with no writer: refused at once, never waited on",
         fifo,
         {"log: " + openFailed(EINVAL, fifo)},
         0,
         ")boom",
         false,
         nullptr,
         both(openFailed(EINVAL, fifo)),
         0,
         false},
        {"a socket: open() itself refuses it",
         sock,
         {"log: " + openFailed(ENXIO, sock)},
         0,
         ")boom",
         false,
         nullptr,
         both(openFailed(ENXIO, sock)),
         0,
         false},
        {"/proc/self/mem: the first read fails",
         mem,
         {"log: " + problem("Read", EIO, mem)},
         0,
         ")boom",
         false,
         nullptr,
         both(problem("Read", EIO, mem)),
         0,
         false},
        {"a sparse file of 2 GiB: refused before any line is read",
         huge,
         {"log: " + tooLarge(huge)},
         0,
         ")boom",
         false,
         nullptr,
         both(tooLarge(huge)),
         0,
         false},
        {"one byte over the limit: refused",
         overLimit,
         {"log: " + tooLarge(overLimit)},
         0,
         ")boom",
         false,
         nullptr,
         both(tooLarge(overLimit)),
         0,
         false},
        {"a file of exactly the limit: read whole",
         atLimit,
         {},
         1,
         ")boom",
         true,
         nullptr,
         {},
         1,
         true},
        {"a missing file",
         missing,
         {"log: " + openFailed(ENOENT, missing)},
         0,
         ")boom",
         false,
         nullptr,
         both(openFailed(ENOENT, missing)),
         0,
         false},
        {"removed between load and reload: the old patterns go",
         removed,
         {},
         2,
         ")fart",
         true,
         [&] { unlink(removed.c_str()); },
         both(openFailed(ENOENT, removed)),
         0,
         false},
        {"2000 NUL bytes: four empty reads, nothing said",
         nuls,
         {},
         0,
         ")boom",
         false,
         nullptr,
         {},
         0,
         false},
        {"a NUL ends the pattern's text: '^\\)ab' is what bans",
         cutAtNul,
         {},
         2,
         ")abz",
         true,
         nullptr,
         {},
         2,
         true},
        {"binary garbage", garbageFile, garbageErrors, garbagePatterns, ")zzzz", false, nullptr,
         [&] {
             Lines l;
             for (const auto &e : garbageErrors) {
                 l.push_back(e);
                 l.push_back("private op: " + e.substr(5));
             }
             return l;
         }(),
         garbagePatterns, false},
        {"100,000 lines: 999 patterns, the last line is numbered 100000",
         manyLines,
         {"log: " + compileError("Unmatched )", 100000, manyLines)},
         999,
         ")n99900",
         true,
         nullptr,
         both(compileError("Unmatched )", 100000, manyLines)),
         999,
         true},
        {"two lines of 10 KB: 21 pieces each, the next line is number 43",
         longLines,
         {"log: " + compileError("Unmatched )", 43, longLines)},
         42,
         ")" + std::string(20, 'a'),
         true,
         nullptr,
         both(compileError("Unmatched )", 43, longLines)),
         42,
         true},
    };
    if (!root)
        rows.push_back({"a file without read permission",
                        locked,
                        {"log: " + openFailed(EACCES, locked)},
                        0,
                        ")boom",
                        false,
                        nullptr,
                        both(openFailed(EACCES, locked)),
                        0,
                        false});
    else
        std::printf("running as root: the unreadable-file row is skipped\n");

    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        hwtest::Session s;
        ServerUserPtr op = s.host.addUser({"op", 1});
        ServerUserPtr guest = s.host.addUser({"guest", 0});
        // Only the FIFO could hold a load: the others run without a watchdog.
        auto unblocked = [&](const std::function<void()> &fn) {
            if (r.path == fifo)
                return returnsWithoutBlocking(fifo, fn);
            fn();
            return true;
        };
        bool free = unblocked([&] { s.load({r.path}); });
        EXPECT_TRUE(free) << "the load blocked";
        ASSERT_NE(s.state, nullptr);
        Lines load = r.atLoad;
        load.push_back("log: hushwarden version 3.0.4");
        EXPECT_EQ(hwrel::said(s.host.events), load);
        EXPECT_EQ(hwrel::expressions(s, op), r.patterns);
        EXPECT_EQ(hwrel::banned(s, guest, r.cue), r.cueBanned) << r.cue;

        if (r.between)
            r.between();
        Lines reload;
        free = unblocked([&] { reload = hwrel::command(s, op, "`hushwarden reload"); });
        EXPECT_TRUE(free) << "the reload blocked";
        Lines want = r.atReload;
        want.push_back("log: Reload of regular expressions complete");
        want.push_back("private op: Reload of regular expressions complete");
        EXPECT_EQ(reload, want);
        EXPECT_EQ(hwrel::expressions(s, op), r.reloadPatterns);
        EXPECT_EQ(hwrel::banned(s, guest, r.cue), r.cueBannedAfterReload) << r.cue;

        s.unload();
        EXPECT_EQ(s.host.liveBlocks(), 0u);
    }
    close(sfd);
    chmod(locked.c_str(), 0600);
}

// A refused file leaves no descriptor open, at the reader and through a load.
TEST(OddBannedFiles, ARefusedFileLeavesNoDescriptorOpen) {
    hwtest::BannedFile work("boom\n");
    const std::string fifo = (work.dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string huge = sparse((work.dir / "huge.txt").string(), "boom\n", off_t{1} << 30);
    const struct {
        std::string path;
        int err;
    } refused[] = {
        {huge, EFBIG},
        {work.dir.string(), EISDIR},
        {fifo, EINVAL},
        {"/dev/null", EINVAL},
        {(work.dir / "absent").string(), ENOENT},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path);
        const std::size_t before = openDescriptors();
        BannedReader reader;
        EXPECT_EQ(bannedOpen(&reader, r.path.c_str()), r.err);
        EXPECT_EQ(openDescriptors(), before);
        hwtest::Session s;
        s.load({r.path});
        s.unload();
        EXPECT_EQ(openDescriptors(), before);
    }
}

// The reads do not block either: the descriptor stays non-blocking, and a read
// that would block ends the file with EAGAIN, the lines before it kept.
TEST(OddBannedFiles, AReadThatWouldBlockIsAReadError) {
    hwtest::BannedFile file("boom\n");
    BannedReader r;
    ASSERT_EQ(bannedOpen(&r, file.path.c_str()), 0);
    EXPECT_NE(fcntl(r.fd, F_GETFL) & O_NONBLOCK, 0);

    // A FIFO whose writer writes two lines and then nothing, in the reader's place.
    const std::string fifo = (file.dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    int out = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, "boom\nfart\nha", 12), 12);
    ASSERT_GE(dup2(in, r.fd), 0);
    close(in);
    std::vector<std::string> lines;
    while (bannedNext(&r))
        lines.emplace_back(r.line, r.length);
    EXPECT_EQ(lines, (std::vector<std::string>{"boom\n", "fart\n"}));
    EXPECT_EQ(r.error, EAGAIN);
    bannedClose(&r);
    close(out);
}

// A file that grows past the limit after its open is read up to the limit
// and no further, and the read fails with EFBIG.
TEST(OddBannedFiles, AFileThatGrowsStopsAtTheLimit) {
    hwtest::BannedFile file("boom\nfart\n");
    BannedReader r;
    ASSERT_EQ(bannedOpen(&r, file.path.c_str()), 0);
    ASSERT_EQ(truncate(file.path.c_str(), off_t{4} * kBannedMaxBytes), 0);
    std::size_t bytes = 0, lines = 0;
    while (bannedNext(&r)) {
        bytes += r.length;
        ++lines;
    }
    EXPECT_EQ(r.error, EFBIG);
    EXPECT_LE(bytes, static_cast<std::size_t>(kBannedMaxBytes));
    EXPECT_GT(bytes, static_cast<std::size_t>(kBannedMaxBytes) - kBannedLineSize);
    EXPECT_EQ(lines, 2 + (kBannedMaxBytes - 10) / (kBannedLineSize - 1));
    bannedClose(&r);
    EXPECT_EQ(r.fd, -1);
}
