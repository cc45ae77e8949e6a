// The stand-in host: our own small layer in place of the chat server. It
// implements the ten host operations, keeps users, records every call the
// plug-in makes, and loads the plug-in from its shared library.
#ifndef HUSHWARDEN_STANDIN_STANDIN_H
#define HUSHWARDEN_STANDIN_STANDIN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/s-pluginapi.h"

// What the opaque fan-out handle is in this host: one addressee.
struct MsgFanout {
    ServerUserPtr user;
};

namespace standin {

enum class EventKind {
    Log,            // FormattedLogMessage: user (may be null), tag, text
    PrivateMessage, // UserPrivateMessage: user, text
    UserMessage,    // UserMessage: user, text
    ToUser,         // toUser: user, fanout
    SendDraw,       // sendMsgDraw: fanout, to, draw
    SendUserDesc,   // sendMsgUserDesc: fanout, to, user, face, color, nbrProps, props
    SendUserMove,   // sendMsgUserMove: fanout, to, user, pos
    Alloc,          // NewPtrClear: size, block (null when it failed)
    Release,        // DisposePtr: block (bad is set when it was not ours)
    Decrypt,        // DecryptCString: size (the length asked for)
};

struct Event {
    EventKind kind{};
    const ServerUserRec *user = nullptr; // the user logged under, addressed, or described
    const ServerUserRec *to = nullptr;   // the addressee of a send (from its fan-out)
    const MsgFanout *fanout = nullptr;
    std::string tag;
    std::string text;
    DrawRecord draw{};
    int16_t face = 0;
    int16_t color = 0;
    uint16_t nbrProps = 0;
    std::vector<AssetSpec> props; // the nine entries handed to sendMsgUserDesc
    Point pos{};
    const void *block = nullptr;
    std::size_t size = 0;
    bool bad = false;
};

struct UserSpec {
    std::string name;
    uint16_t flags = 0;
    int16_t face = 0;
    int16_t color = 0;
    uint16_t nbrProps = 0;
    Point pos{};
};

class Host {
  public:
    // A new host becomes the one the host operations talk to on the thread that
    // made it, until it is destroyed. Each thread has its own current host.
    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    ServerUserPtr addUser(const UserSpec &wanted);
    ServerUserPtr findUser(std::string_view name) const;
    static std::string nameOf(const ServerUserRec *user); // "(none)" for null

    // Let the n-th NewPtrClear from now return null (1 = the next one); 0 = never.
    void failAllocation(int n);

    std::vector<Event> events;
    void clearEvents() { events.clear(); }
    std::size_t liveBlocks() const { return live_.size(); }
    bool owns(const void *block) const; // a live block of this host

    // Called by the host operations.
    void *allocate(std::size_t size);
    void release(void *block);
    MsgFanout *fanoutFor(ServerUserPtr user);

  private:
    Host *previous_;
    std::deque<std::unique_ptr<ServerUserRec>> users_;
    std::deque<MsgFanout> fanouts_;
    std::set<const void *> live_;
    int failCountdown_ = 0;
};

// The host that the host operations currently record into on this thread (one
// always exists).
Host &current();

// Obfuscation of encoded chat text: byte i (counted from keyOffset) is XORed with
// keyByte(i) = 0x5A + 0x25 * i (mod 256). Decoding and encoding are the same step.
unsigned char keyByte(int32_t index);
std::vector<unsigned char> encodeCString(std::string_view plain, int32_t keyOffset = 0);

// Payload bytes in native byte order, as the plug-in reads them.
struct Bytes {
    std::vector<unsigned char> b;
    template <typename T> Bytes &put(T v) {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        b.insert(b.end(), raw, raw + sizeof(T));
        return *this;
    }
    Bytes &i16(int v) { return put(static_cast<int16_t>(v)); }
    Bytes &u16(unsigned v) { return put(static_cast<uint16_t>(v)); }
    Bytes &i32(int32_t v) { return put(v); }
    Bytes &u32(uint32_t v) { return put(v); }
    Bytes &text(std::string_view s, bool nul = true) {
        b.insert(b.end(), s.begin(), s.end());
        if (nul)
            b.push_back(0);
        return *this;
    }
    Bytes &bytes(std::span<const unsigned char> v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Bytes &zeros(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            b.push_back(0);
        return *this;
    }
};

// A whole client message: the 12-byte header in native byte order, then the payload.
std::vector<unsigned char> makeMessage(uint32_t eventType, std::span<const unsigned char> payload,
                                       int32_t refNum = 0);
// 'talk' -> 0x74616C6B; nullopt unless exactly four characters.
std::optional<uint32_t> eventCode(std::string_view fourChars);
std::string eventName(uint32_t eventType);

// One line for an event, as hushwarden-host prints it.
std::string describe(const Event &event);

// A text in double quotes, with '"' and '\\' escaped, tab, line feed and
// carriage return as \t, \n, \r, and every other byte outside 0x20..0x7E as \xNN.
std::string quote(std::string_view text);

// The plug-in, loaded from its shared library with RTLD_NOW.
struct LoadedPlugin {
    void *library = nullptr;
    InitializeServerPluginFn initialize = nullptr;
    HandleMessageFn handle = nullptr;
    ShutdownServerPluginFn shutdown = nullptr;
};
// On failure returns nullopt and says why in error (dlopen's text, or the missing symbol).
std::optional<LoadedPlugin> loadPlugin(const std::string &path, std::string &error);
void unloadPlugin(LoadedPlugin &plugin);

} // namespace standin

#endif // HUSHWARDEN_STANDIN_STANDIN_H
