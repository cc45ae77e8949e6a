// Chat messages of every chat code, plain or encoded, well-formed or raw, from
// an operator or a guest, each ending right before an inaccessible page: the
// verdict is the message or null, the message is never changed, nothing is
// read past the payload, and the host is called only the way it allows.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/s-pluginapi.h"
#include "plugin/hushwarden.h"
#include "reliability/driver.h"
#include "standin/standin.h"
#include "support/banned_file.h"
#include "support/guarded.h"

namespace {

const uint32_t kChatCodes[] = {MSG_TALK, MSG_WHISPER, MSG_GMSG, MSG_RMSG, MSG_XTALK, MSG_XWHISPER};

struct World {
    standin::Host host;
    ServerState server{};
    ServerUserPtr op = nullptr;
    ServerUserPtr guest = nullptr;
    MyState *plugin = nullptr;
    hwtest::GuardedBlock block{70000};
    std::string self = "hushwarden.so";
    // In a private folder of its own (mkdtemp), removed with the world: runs
    // side by side never share a file or remove one another's.
    hwtest::BannedFile banned{"# tiny list\nboom\n^\\)a.*z$\n[0-9]+x\n(q)\\1\n"};
    std::string file = banned.name();
    std::vector<char *> argv;

    World() {
        argv = {self.data(), file.data(), nullptr};
        op = host.addUser({"op", 1});
        guest = host.addUser({"guest", 0});
        plugin = static_cast<MyState *>(initializeServerPlugin(1, 2, argv.data()));
    }
    ~World() { shutdownServerPlugin(&server, plugin); }
};

// A well-formed payload for code around the given plain text.
std::vector<unsigned char> wellFormed(uint32_t code, const uint8_t *text, size_t n) {
    std::vector<unsigned char> out;
    if (code == MSG_WHISPER || code == MSG_XWHISPER)
        out.insert(out.end(), {2, 0, 0, 0});
    if (code == MSG_XTALK || code == MSG_XWHISPER) {
        if (n > 255)
            n = 255;
        auto prefix = static_cast<uint16_t>(n + 3);
        unsigned char raw[2];
        std::memcpy(raw, &prefix, sizeof raw);
        out.insert(out.end(), raw, raw + 2);
        auto body = standin::encodeCString({reinterpret_cast<const char *>(text), n});
        out.insert(out.end(), body.begin(), body.end());
        out.push_back(0); // the one byte more
    } else {
        out.insert(out.end(), text, text + n);
        out.push_back(0);
    }
    return out;
}

} // namespace

// Byte 0: bits 0-2 the chat code, bit 3 the operator as sender, bit 4 a
// well-formed message around the rest as text (else the rest is the raw
// payload), bit 5 match tracing on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static hwrel::SlowestMessage slowestChat("chat_fuzz: slowest message");
    static hwrel::SlowestMessage slowestCommand("chat_fuzz: slowest command");
    static World world;
    if (size < 1 || world.plugin == nullptr)
        return 0;
    uint8_t control = data[0];
    uint32_t code = kChatCodes[(control & 7) % 6];
    world.server.currentUser = (control & 8) ? world.op : world.guest;
    world.plugin->debug = (control & 32) ? 1 : 0;

    std::vector<unsigned char> payload = (control & 16)
                                             ? wellFormed(code, data + 1, size - 1)
                                             : std::vector<unsigned char>(data + 1, data + size);
    auto msg = standin::makeMessage(code, payload);
    hwrel::handOver("chat_fuzz", world.host, world.server, world.plugin, world.op, code, msg,
                    world.block, slowestChat, slowestCommand);
    if (world.plugin->debug != 0 && world.plugin->debug != 1)
        __builtin_trap();
    return 0;
}
