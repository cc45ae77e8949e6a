// Any client message, of any code and length, from an operator or a guest, ending
// right before an inaccessible page: the verdict is the message or null, the
// message is never changed, nothing is read past the payload, and the host is
// called only the way it allows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/s-pluginapi.h"
#include "reliability/driver.h"
#include "standin/standin.h"
#include "support/banned_file.h"
#include "support/guarded.h"

namespace {

const uint32_t kCodes[] = {MSG_TALK,      MSG_XTALK,    MSG_WHISPER,  MSG_XWHISPER, MSG_GMSG,
                           MSG_RMSG,      MSG_DRAW,     MSG_USERMOVE, MSG_USERDESC, MSG_USERFACE,
                           MSG_USERCOLOR, MSG_USERPROP, MSG_PROPMOVE, MSG_PROPNEW};

struct World {
    standin::Host host;
    ServerState server{};
    ServerUserPtr op;
    ServerUserPtr guest;
    void *plugin;
    hwtest::GuardedBlock block{70000};
    hwtest::BannedFile file{"# fuzz\nboom\n^\\)a*b+$\n(x)\\1\n[^a-m]*z\\>\n"};
    std::string fileName = file.name();
    std::vector<char *> argv;
    char self[16] = "hushwarden.so";

    World() {
        argv = {self, fileName.data(), nullptr};
        op = host.addUser({"op", 3, 1, 2, 0, {10, 10}});
        guest = host.addUser({"guest", 0});
        plugin = initializeServerPlugin(1, 2, argv.data());
    }
};

} // namespace

// Input: byte 0 picks the code (or a raw one), byte 1 the sender, the rest is the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static hwrel::SlowestMessage slowestChat("message_fuzz: slowest message");
    static hwrel::SlowestMessage slowestCommand("message_fuzz: slowest command");
    static World world;
    if (size < 2)
        return 0;
    uint32_t code = kCodes[data[0] % 16 < 14 ? data[0] % 16 : 0];
    if (data[0] % 16 >= 14 && size >= 6) {
        std::memcpy(&code, data + 2, sizeof code);
        data += 4;
        size -= 4;
    }
    world.server.currentUser = (data[1] & 1) ? world.op : world.guest;
    auto msg = standin::makeMessage(code, {data + 2, size - 2});
    hwrel::handOver("message_fuzz", world.host, world.server, world.plugin, world.op, code, msg,
                    world.block, slowestChat, slowestCommand);
    return 0;
}
