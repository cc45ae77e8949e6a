/*
 * Plays the host for a plug-in inside one process: the exported C functions at the end do little
 * real work beyond memory and decoding, and append an Event to the current Host, where the caller
 * can inspect it afterwards. Which Host that is comes from a pointer per thread, set by the
 * constructor and put back by the destructor, so Hosts nest and must be destroyed in reverse order
 * on the thread that made them. Around this sit helpers that build users and messages, render
 * events as text, and load a plug-in's three entry points.
 */
#include "standin/standin.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {
namespace {

// Per thread, so that plug-in instances driven by threads of their own each
// record into their own host.
thread_local Host *active = nullptr;

// Made on a thread's first call. The Host constructor also makes it the active one, so later calls
// on that thread reach it through active, and a Host created afterwards restores it when
// destroyed.
Host &fallbackHost() {
    // Keeps the host operations usable before any Host exists on this thread
    // (e.g. a plug-in loaded by hand); never destroyed, so late calls stay safe.
    thread_local Host *host = new Host();
    return *host;
}

// Formats in two passes, first to measure and then to write. The measuring pass needs its own copy
// because vsnprintf leaves a va_list unusable. The buffer has one byte more than the text for the
// NUL, which the resize drops: "%s-%d" with "ab" and 7 measures 4, writes 5 bytes and returns 4.
// The attribute's 0 means that only the format string is checked, as the arguments are out of the
// compiler's sight.
__attribute__((format(printf, 1, 0))) std::string vformat(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string("(bad format: ") + format + ")";
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    // The unsigned type matters: byte 0xE9 becomes \xe9, whereas a negative char would be widened
    // and print as \xffffffe9, overrunning the four characters planned for.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Host::Host() : previous_(active) { active = this; }

Host::~Host() {
    // Blocks that the plug-in never released end here, so none may be used after its Host is gone.
    for (const void *block : live_)
        std::free(const_cast<void *>(block));
    active = previous_;
}

// Zeroes the whole record first, so fields not set below read as 0. IDs follow the order of
// adding, from 1. The caller gets a pointer that stays good as more users are added, since the
// vector holds owners and not the records.
ServerUserPtr Host::addUser(const UserSpec &wanted) {
    auto rec = std::make_unique<ServerUserRec>();
    std::memset(rec.get(), 0, sizeof *rec);
    rec->user.userID = static_cast<int32_t>(users_.size() + 1);
    rec->user.roomPos = wanted.pos;
    rec->user.faceNbr = wanted.face;
    rec->user.colorNbr = wanted.color;
    rec->user.nbrProps = wanted.nbrProps;
    // All nine entries are filled whatever nbrProps says, each distinct: entry 3 is {1003,
    // 0xC0DE0003}.
    for (int i = 0; i < 9; ++i)
        rec->user.propSpec[i] = AssetSpec{1000 + i, static_cast<uint32_t>(0xC0DE0000u + i)};
    // A name longer than the field is cut to fit, and findUser then matches only the cut form.
    std::snprintf(rec->user.name, sizeof rec->user.name, "%s", wanted.name.c_str());
    rec->flags = wanted.flags;
    users_.push_back(std::move(rec));
    return users_.back().get();
}

ServerUserPtr Host::findUser(std::string_view name) const {
    for (const auto &rec : users_)
        if (name == rec->user.name)
            return rec.get();
    return nullptr;
}

std::string Host::nameOf(const ServerUserRec *user) {
    if (user == nullptr)
        return "(none)";
    // Bounded by the field size, so a name that fills the field without a NUL is still read
    // correctly.
    return std::string(user->user.name, strnlen(user->user.name, sizeof user->user.name));
}

// Arms a single refusal of the nth allocation from now; zero or less disarms it.
void Host::failAllocation(int n) { failCountdown_ = n > 0 ? n : 0; }

void *Host::allocate(std::size_t size) {
    Event ev;
    ev.kind = EventKind::Alloc;
    ev.size = size;
    void *block = nullptr;
    // With a countdown of 2, the first call lowers it to 1 and succeeds, the second reaches 0 and
    // is refused. At 0 the first test stops any further decrement, so later calls succeed again.
    if (failCountdown_ > 0 && --failCountdown_ == 0) {
        block = nullptr;
    } else {
        // A request for 0 bytes takes 1, because calloc(1, 0) may return null and would look like
        // a refusal.
        block = std::calloc(1, size == 0 ? 1 : size);
        if (block != nullptr)
            live_.insert(block);
    }
    ev.block = block;
    events.push_back(std::move(ev));
    return block;
}

// Releasing null is recorded but is not marked bad, as with free.
void Host::release(void *block) {
    Event ev;
    ev.kind = EventKind::Release;
    ev.block = block;
    if (block != nullptr) {
        auto it = live_.find(block);
        if (it == live_.end()) {
            ev.bad = true; // not a block of ours, or released twice: keep it, never free it
        } else {
            live_.erase(it);
            std::free(block);
        }
    }
    events.push_back(std::move(ev));
}

bool Host::owns(const void *block) const { return live_.count(block) != 0; }

// The element's own address is handed out and also kept in events, so fanouts_ must be a container
// that does not move its elements when it grows.
MsgFanout *Host::fanoutFor(ServerUserPtr user) {
    fanouts_.push_back(MsgFanout{user});
    return &fanouts_.back();
}

Host &current() { return active != nullptr ? *active : fallbackHost(); }

// Unsigned arithmetic keeps large and negative indexes well defined; the result is taken modulo
// 256. Index 0 gives 0x5A, 1 gives 0x7F, 2 gives 0xA4.
unsigned char keyByte(int32_t index) {
    return static_cast<unsigned char>(0x5Au + 0x25u * static_cast<uint32_t>(index));
}

// The inverse of DecryptCString, as XOR with the same byte undoes itself: 'A' (0x41) at offset 0
// becomes 0x1B, and 0x1B ^ 0x5A is 0x41 again. Both sides must use the same keyOffset. No NUL is
// encoded; the decoder adds it.
std::vector<unsigned char> encodeCString(std::string_view plain, int32_t keyOffset) {
    std::vector<unsigned char> out(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        out[i] = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^
                                            keyByte(keyOffset + static_cast<int32_t>(i)));
    return out;
}

std::vector<unsigned char> makeMessage(uint32_t eventType, std::span<const unsigned char> payload,
                                       int32_t refNum) {
    std::vector<unsigned char> msg(CLIENTMSG_HEADER_SIZE + payload.size());
    ClientMsg header{eventType, static_cast<uint32_t>(payload.size()), refNum};
    // Copied bytewise because the vector's storage holds plain bytes; this relies on the header
    // being no larger than CLIENTMSG_HEADER_SIZE.
    std::memcpy(msg.data(), &header, sizeof header);
    if (!payload.empty())
        std::memcpy(msg.data() + CLIENTMSG_HEADER_SIZE, payload.data(), payload.size());
    return msg;
}

std::optional<uint32_t> eventCode(std::string_view four) {
    if (four.size() != 4)
        return std::nullopt;
    return HW_EVENT_CODE(four[0], four[1], four[2], four[3]);
}

// Reads the code from its top byte down. Unprintable bytes turn into '?', so the name cannot
// always be turned back: 0x41420043 gives "AB?C".
std::string eventName(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<unsigned char>(code >> shift);
        s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return s;
}

std::string describe(const Event &ev) {
    // Holds only the bounded part of a line; the recipient's name is appended as a string, outside
    // this limit.
    char buf[160];
    switch (ev.kind) {
    case EventKind::Log:
        return "log [" + ev.tag + "] " + (ev.user ? Host::nameOf(ev.user) + ": " : "") +
               quote(ev.text);
    case EventKind::PrivateMessage:
        return "private to " + Host::nameOf(ev.user) + ": " + quote(ev.text);
    case EventKind::UserMessage:
        return "message to " + Host::nameOf(ev.user) + ": " + quote(ev.text);
    case EventKind::ToUser: return "fan-out to " + Host::nameOf(ev.user);
    case EventKind::SendDraw:
        std::snprintf(buf, sizeof buf, "drawing (link %d %d, cmd %d, length %u, data %d) sent to ",
                      ev.draw.link.nextOfst, ev.draw.link.reserved, ev.draw.drawCmd,
                      static_cast<unsigned>(ev.draw.cmdLength), ev.draw.dataOfst);
        return buf + Host::nameOf(ev.to);
    case EventKind::SendUserDesc:
        std::snprintf(buf, sizeof buf, "description of %s (face %d, color %d, props %u) sent to ",
                      Host::nameOf(ev.user).c_str(), ev.face, ev.color,
                      static_cast<unsigned>(ev.nbrProps));
        return buf + Host::nameOf(ev.to);
    case EventKind::SendUserMove:
        std::snprintf(buf, sizeof buf, "position of %s (%d,%d) sent to ",
                      Host::nameOf(ev.user).c_str(), ev.pos.v, ev.pos.h);
        return buf + Host::nameOf(ev.to);
    case EventKind::Alloc:
        std::snprintf(buf, sizeof buf, "allocation of %zu bytes%s", ev.size,
                      ev.block ? "" : " refused");
        return buf;
    case EventKind::Release: return ev.bad ? "release of a block that is not live" : "release";
    case EventKind::Decrypt:
        std::snprintf(buf, sizeof buf, "decode of %zu bytes", ev.size);
        return buf;
    }
    return "?";
}

std::optional<LoadedPlugin> loadPlugin(const std::string &path, std::string &error) {
    // A bare name would make dlopen search the library path; load what was named.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call, and RTLD_LOCAL
    // keeps the entry points of several loaded plug-ins from being mixed up.
    void *lib = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char *why = dlerror();
        error = why ? why : ("cannot load " + path);
        return std::nullopt;
    }
    LoadedPlugin plugin;
    plugin.library = lib;
    struct Want {
        const char *name;
        void **slot;
    };
    void *init = nullptr;
    void *handle = nullptr;
    void *shutdown = nullptr;
    const Want wants[] = {{"initializeServerPlugin", &init},
                          {"handleMessage", &handle},
                          {"shutdownServerPlugin", &shutdown}};
    for (const Want &w : wants) {
        dlerror();
        *w.slot = dlsym(lib, w.name);
        // All three entry points are required; if one is missing the library is closed again, so a
        // caller never gets a half-filled plugin.
        if (*w.slot == nullptr) {
            error = path + ": missing entry point " + w.name;
            dlclose(lib);
            return std::nullopt;
        }
    }
    plugin.initialize = reinterpret_cast<InitializeServerPluginFn>(init);
    plugin.handle = reinterpret_cast<HandleMessageFn>(handle);
    plugin.shutdown = reinterpret_cast<ShutdownServerPluginFn>(shutdown);
    return plugin;
}

// Does not call the shutdown entry point; a caller who wants it must do so first. The reset drops
// function pointers that dangle after dlclose and lets a second call do nothing.
void unloadPlugin(LoadedPlugin &plugin) {
    if (plugin.library != nullptr)
        dlclose(plugin.library);
    plugin = LoadedPlugin{};
}

} // namespace standin

// The ten host operations, with C linkage, exported from any program that
// links this library so that a loaded plug-in resolves them.
extern "C" {

HUSHWARDEN_EXPORT void *NewPtrClear(size_t size) { return standin::current().allocate(size); }

// The Host that allocated the block must be current. Under another one the release is recorded as
// bad and the block stays allocated until its own Host is destroyed.
HUSHWARDEN_EXPORT void DisposePtr(void *block) { standin::current().release(block); }

HUSHWARDEN_EXPORT void FormattedLogMessage(ServerUserPtr user, const char *tag, const char *format,
                                           ...) {
    standin::Event ev;
    ev.kind = standin::EventKind::Log;
    ev.user = user;
    ev.tag = tag ? tag : "";
    va_list args;
    va_start(args, format);
    // Formatted at once, since the arguments are valid only during this call.
    ev.text = standin::vformat(format, args);
    va_end(args);
    standin::current().events.push_back(std::move(ev));
}

HUSHWARDEN_EXPORT void UserPrivateMessage(ServerUserPtr user, const char *format, ...) {
    standin::Event ev;
    ev.kind = standin::EventKind::PrivateMessage;
    ev.user = user;
    va_list args;
    va_start(args, format);
    ev.text = standin::vformat(format, args);
    va_end(args);
    standin::current().events.push_back(std::move(ev));
}

HUSHWARDEN_EXPORT void UserMessage(ServerUserPtr user, const char *text) {
    standin::Event ev;
    ev.kind = standin::EventKind::UserMessage;
    ev.user = user;
    ev.text = text ? text : "";
    standin::current().events.push_back(std::move(ev));
}

// The fan-out carries the recipient to the send calls, which copy its user into the event's to
// field.
HUSHWARDEN_EXPORT MsgFanout *toUser(ServerUserPtr user) {
    standin::Host &host = standin::current();
    MsgFanout *fanout = host.fanoutFor(user);
    standin::Event ev;
    ev.kind = standin::EventKind::ToUser;
    ev.user = user;
    ev.fanout = fanout;
    host.events.push_back(std::move(ev));
    return fanout;
}

HUSHWARDEN_EXPORT void sendMsgDraw(MsgFanout *fanout, const DrawRecord *draw) {
    standin::Event ev;
    ev.kind = standin::EventKind::SendDraw;
    ev.fanout = fanout;
    ev.to = fanout ? fanout->user : nullptr;
    // Copies the fixed record alone; draw data stored beyond it is not captured.
    if (draw != nullptr)
        std::memcpy(&ev.draw, draw, sizeof ev.draw);
    standin::current().events.push_back(std::move(ev));
}

HUSHWARDEN_EXPORT void sendMsgUserDesc(MsgFanout *fanout, ServerUserPtr user, int16_t faceNbr,
                                       int16_t colorNbr, uint16_t nbrProps,
                                       const AssetSpec *props) {
    standin::Event ev;
    ev.kind = standin::EventKind::SendUserDesc;
    ev.fanout = fanout;
    ev.to = fanout ? fanout->user : nullptr;
    ev.user = user;
    ev.face = faceNbr;
    ev.color = colorNbr;
    ev.nbrProps = nbrProps;
    // Reads nine entries whatever nbrProps is, so a non-null props must point to at least nine.
    // The copy keeps the event unaffected by later changes to the caller's array.
    if (props != nullptr)
        ev.props.assign(props, props + 9);
    standin::current().events.push_back(std::move(ev));
}

HUSHWARDEN_EXPORT void sendMsgUserMove(MsgFanout *fanout, ServerUserPtr user, Point pos) {
    standin::Event ev;
    ev.kind = standin::EventKind::SendUserMove;
    ev.fanout = fanout;
    ev.to = fanout ? fanout->user : nullptr;
    ev.user = user;
    ev.pos = pos;
    standin::current().events.push_back(std::move(ev));
}

// dst needs length + 1 bytes. A length of 0 writes just the NUL, and a negative one leaves dst
// untouched, though the call is still recorded with size 0.
HUSHWARDEN_EXPORT void DecryptCString(const unsigned char *src, char *dst, int32_t length,
                                      int32_t keyOffset) {
    standin::Event ev;
    ev.kind = standin::EventKind::Decrypt;
    ev.size = length > 0 ? static_cast<std::size_t>(length) : 0;
    standin::current().events.push_back(std::move(ev));
    for (int32_t i = 0; i < length; ++i)
        dst[i] = static_cast<char>(src[i] ^ standin::keyByte(keyOffset + i));
    if (length >= 0)
        dst[length] = '\0';
}

} // extern "C"
