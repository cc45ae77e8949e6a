// The built hushwarden.so loaded through the stand-in host's loader, as a host
// loads it: its entry points resolve, and its host operations resolve from
// this executable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/m-protocol.h"
#include "standin/standin.h"

namespace {

// The destructor body runs before the members are destroyed, so the library is unloaded while the
// host is still alive. If the load fails, plugin is still value-initialized and goes to
// unloadPlugin in that state.
struct Loaded {
    standin::Host host;
    standin::LoadedPlugin plugin{};
    ~Loaded() { standin::unloadPlugin(plugin); }
};

// A talk payload ends in a NUL, so "hello" becomes six bytes.
std::vector<unsigned char> text(std::string_view s) {
    std::vector<unsigned char> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Drops the bookkeeping events (allocations, releases, decryption, ToUser) and keeps the rest in
// order, so a test can compare the visible effects of a call with an exact list.
std::vector<std::string> visibleLines(const std::vector<standin::Event> &events) {
    std::vector<std::string> out;
    for (const auto &e : events)
        if (e.kind != standin::EventKind::ToUser && e.kind != standin::EventKind::Alloc &&
            e.kind != standin::EventKind::Release && e.kind != standin::EventKind::Decrypt)
            out.push_back(standin::describe(e));
    return out;
}

TEST(Loader, LoadsTheBuiltPluginAndRunsMessagesThroughIt) {
    Loaded t;
    std::string error;
    auto plugin = standin::loadPlugin(HUSHWARDEN_SO, error);
    ASSERT_TRUE(plugin) << error;
    t.plugin = *plugin;

    // The arguments are copied into named strings because argv needs writable char pointers. Both
    // must outlive the call that reads them.
    std::string so = HUSHWARDEN_SO;
    std::string banned = HUSHWARDEN_SOURCE_DIR "/examples/bad-sounds.txt";
    std::vector<char *> argv = {so.data(), banned.data(), nullptr};
    // The count is 2 although the vector has three entries: the last is the null that ends an
    // argv.
    void *data = t.plugin.initialize(1, 2, argv.data());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(visibleLines(t.host.events),
              std::vector<std::string>{"log [hushwarden] \"hushwarden version 3.0.4\""});
    EXPECT_GT(t.host.liveBlocks(), 1u) << "the record and the list's nodes";

    ServerUserPtr alice = t.host.addUser({"alice", 0, 3, 5, 2, Point{100, 200}});
    ServerState server{alice};
    // Clears the events first, so that what a caller checks afterwards comes from this one
    // message. The handler must give back the same message, which counts as passed, or null, which
    // counts as refused.
    auto send = [&](uint32_t code, const std::vector<unsigned char> &payload) {
        t.host.clearEvents();
        auto msg = standin::makeMessage(code, payload);
        auto *in = reinterpret_cast<ClientMsg *>(msg.data());
        ClientMsg *out = t.plugin.handle(&server, data, in);
        EXPECT_TRUE(out == in || out == nullptr);
        return out == in;
    };

    EXPECT_TRUE(send(MSG_TALK, text("hello")));
    EXPECT_TRUE(visibleLines(t.host.events).empty());

    EXPECT_FALSE(send(MSG_TALK, text(")boom hello"))) << "banned in examples/bad-sounds.txt";
    EXPECT_TRUE(visibleLines(t.host.events).empty()) << "refused without a word";

    EXPECT_FALSE(send(MSG_TALK, text(")bell )horn")));
    EXPECT_EQ(visibleLines(t.host.events),
              std::vector<std::string>{"message to alice: \"Too many sounds\""});

    // The payload is the raw bytes of a Point. The move is refused and alice is sent her own
    // description and her old position, 100,200, not 384,20.
    const Point outside{384, 20};
    std::vector<unsigned char> move(sizeof outside);
    std::memcpy(move.data(), &outside, sizeof outside);
    EXPECT_FALSE(send(MSG_USERMOVE, move));
    EXPECT_EQ(
        visibleLines(t.host.events),
        (std::vector<std::string>{"description of alice (face 3, color 5, props 2) sent to alice",
                                  "position of alice (100,200) sent to alice"}));

    // From here the events are those of the shutdown alone, so the loop below looks for bad
    // releases in the shutdown and not in earlier calls.
    t.host.clearEvents();
    t.plugin.shutdown(&server, data);
    EXPECT_EQ(t.host.liveBlocks(), 0u) << "every block went back";
    for (const auto &e : t.host.events)
        EXPECT_FALSE(e.bad) << "a release of a block the host never gave";
}

TEST(Loader, SaysWhyALibraryCannotBeUsed) {
    struct Case {
        std::string path;
        std::string says;
    };
    // Three ways to fail: no file at all, a file that is no library, and a library that loads but
    // lacks an entry point. The error must name the cause in each.
    const Case cases[] = {
        {HUSHWARDEN_SOURCE_DIR "/no/such/hushwarden.so", "No such file"},
        {HUSHWARDEN_SOURCE_DIR "/examples/bad-sounds.txt", "bad-sounds.txt"},
        {PARTIAL_PLUGIN, "missing entry point shutdownServerPlugin"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(standin::loadPlugin(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
}

} // namespace
