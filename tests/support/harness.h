// Test support: the plug-in in-process against the recording stand-in host.
#ifndef HUSHWARDEN_TESTS_SUPPORT_HARNESS_H
#define HUSHWARDEN_TESTS_SUPPORT_HARNESS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/s-pluginapi.h"
#include "plugin/hushwarden.h"
#include "standin/standin.h"

namespace hwtest {

using Bytes = standin::Bytes;

// One host, one plug-in instance (in-process), and a sender.
struct Session {
    standin::Host host;
    ServerState server{};
    MyState *state = nullptr;
    std::vector<std::string> argStore;
    std::vector<char *> argv;

    // args become argv[1]...; argv[0] is the plug-in's path.
    void load(std::vector<std::string> args = {}) {
        argStore.clear();
        argStore.push_back("hushwarden.so");
        for (auto &a : args)
            argStore.push_back(a);
        argv.clear();
        for (auto &a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        state = static_cast<MyState *>(
            initializeServerPlugin(7, static_cast<int32_t>(argStore.size()), argv.data()));
    }
    void unload() {
        shutdownServerPlugin(&server, state);
        state = nullptr;
    }
    ~Session() {
        if (state != nullptr)
            shutdownServerPlugin(&server, state);
    }

    // Sends one message from `from`; true when it passed. Checks the verdict is
    // the very pointer or null.
    bool send(ServerUserPtr from, uint32_t code, const std::vector<unsigned char> &payload) {
        server.currentUser = from;
        auto msg = standin::makeMessage(code, payload);
        auto *in = reinterpret_cast<ClientMsg *>(msg.data());
        ClientMsg *out = handleMessage(&server, state, in);
        if (out != nullptr && out != in)
            throw std::runtime_error("verdict is neither the message nor null");
        return out == in;
    }
    bool send(ServerUserPtr from, uint32_t code, const Bytes &payload) {
        return send(from, code, payload.b);
    }
};

// The events of one kind, in order.
inline std::vector<standin::Event> only(const std::vector<standin::Event> &events,
                                        standin::EventKind kind) {
    std::vector<standin::Event> out;
    for (const auto &e : events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

// The events that reach users or the log (no fan-outs, allocations or decodes).
inline std::vector<standin::Event> visible(const std::vector<standin::Event> &events) {
    std::vector<standin::Event> out;
    for (const auto &e : events)
        if (e.kind != standin::EventKind::ToUser && e.kind != standin::EventKind::Alloc &&
            e.kind != standin::EventKind::Release && e.kind != standin::EventKind::Decrypt)
            out.push_back(e);
    return out;
}

// Rendered lines of the visible events, for compact exact-sequence checks.
inline std::vector<std::string> lines(const std::vector<standin::Event> &events) {
    std::vector<std::string> out;
    for (const auto &e : visible(events))
        out.push_back(standin::describe(e));
    return out;
}

} // namespace hwtest

#endif // HUSHWARDEN_TESTS_SUPPORT_HARNESS_H
