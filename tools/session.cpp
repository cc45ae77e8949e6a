#include "tools/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace hwhost {
namespace {

using standin::Event;
using standin::EventKind;

std::string jsonUser(const ServerUserRec *user) {
    return user == nullptr ? "null" : jsonString(standin::Host::nameOf(user));
}

std::string num(long long v) { return std::to_string(v); }

const char *kindName(EventKind kind) {
    switch (kind) {
    case EventKind::Log: return "log";
    case EventKind::PrivateMessage: return "private";
    case EventKind::UserMessage: return "message";
    case EventKind::ToUser: return "fanout";
    case EventKind::SendDraw: return "draw";
    case EventKind::SendUserDesc: return "description";
    case EventKind::SendUserMove: return "position";
    case EventKind::Alloc: return "alloc";
    case EventKind::Release: return "release";
    case EventKind::Decrypt: return "decode";
    }
    return "?";
}

// Whether a relative path stays below the folder it is relative to.
bool staysInside(const std::string &path) {
    if (path.empty() || path.front() == '/')
        return false;
    for (const auto &part : fs::path(path))
        if (part == "..")
            return false;
    return true;
}

} // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// ---- Sandbox ----

Sandbox::~Sandbox() {
    if (root_.empty())
        return;
    std::error_code ec;
    fs::current_path(origin_, ec);
    fs::remove_all(root_, ec);
}

bool Sandbox::copyIn(const std::string &relative, std::string &error) {
    std::error_code ec;
    fs::path target = root_ / relative;
    fs::create_directories(target.parent_path(), ec);
    if (!ec)
        fs::copy_file(origin_ / relative, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot copy " + relative + ": " + ec.message();
        return false;
    }
    copied_.insert(relative);
    return true;
}

bool Sandbox::enter(const std::vector<std::string> &pluginArgs, std::string &error) {
    std::error_code ec;
    origin_ = fs::current_path(ec);
    if (ec) {
        error = "cannot tell the working folder: " + ec.message();
        return false;
    }
    for (const auto &arg : pluginArgs)
        if (!arg.empty() && arg.front() != '/' && !staysInside(arg)) {
            error = "files cannot change in this session: the plug-in argument '" + arg +
                    "' leaves the working folder";
            return false;
        }
    const char *tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/hushwarden-host.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        error = "cannot make a scratch folder in " + templ + ": " + std::strerror(errno);
        return false;
    }
    root_ = templ;
    for (const auto &arg : pluginArgs)
        if (staysInside(arg) && fs::is_regular_file(origin_ / arg, ec) && !copyIn(arg, error))
            return false;
    fs::current_path(root_, ec);
    if (ec) {
        error = "cannot enter the scratch folder: " + ec.message();
        return false;
    }
    return true;
}

bool Sandbox::change(const FileDirective &file, const std::vector<std::string> &pluginArgs,
                     std::string &error) {
    if (root_.empty() && !enter(pluginArgs, error))
        return false;
    std::error_code ec;
    if (copied_.count(file.path) == 0) {
        if (fs::is_regular_file(origin_ / file.path, ec)) {
            if (!copyIn(file.path, error))
                return false;
        } else if (file.append) {
            error = "append: there is no file " + file.path +
                    " (file names are relative to the working folder)";
            return false;
        } else {
            fs::create_directories((root_ / file.path).parent_path(), ec);
            copied_.insert(file.path);
        }
    }
    std::ofstream f(root_ / file.path, file.append ? std::ios::binary | std::ios::app
                                                   : std::ios::binary | std::ios::trunc);
    if (f)
        f << file.text << (file.append || !file.text.empty() ? "\n" : "");
    if (!f) {
        error = "cannot write " + file.path;
        return false;
    }
    return true;
}

// ---- Session ----

Session::Session(Options options, std::FILE *out) : options_(std::move(options)), out_(out) {
    argStore_.push_back(options_.pluginPath);
    for (const auto &a : options_.pluginArgs)
        argStore_.push_back(a);
    for (auto &a : argStore_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
}

Session::~Session() {
    if (started_ && !finished_ && plugin_.shutdown != nullptr)
        plugin_.shutdown(&server_, pluginData_);
    standin::unloadPlugin(plugin_);
}

bool Session::open(std::string &error) {
    auto loaded = standin::loadPlugin(options_.pluginPath, error);
    if (!loaded)
        return false;
    plugin_ = *loaded;
    return true;
}

void Session::flush() { std::fflush(out_); }

void Session::printCalls(const std::vector<Event> &events) {
    int allocated = 0;
    int released = 0;
    for (const Event &ev : events) {
        switch (ev.kind) {
        case EventKind::ToUser:
        case EventKind::Decrypt: break;
        case EventKind::Alloc:
            if (ev.block != nullptr)
                ++allocated;
            else
                std::fprintf(out_, "  %s\n", standin::describe(ev).c_str());
            break;
        case EventKind::Release:
            ++released;
            if (ev.bad)
                std::fprintf(out_, "  %s\n", standin::describe(ev).c_str());
            break;
        default: std::fprintf(out_, "  %s\n", standin::describe(ev).c_str());
        }
    }
    if (allocated != 0 || released != 0)
        std::fprintf(out_, "  memory: %d allocated, %d released, %zu held\n", allocated, released,
                     host_.liveBlocks());
}

std::string Session::jsonCalls(const std::vector<Event> &events) const {
    std::string out = "[";
    for (const Event &ev : events) {
        if (out.size() > 1)
            out += ",";
        out += std::string("{\"kind\":\"") + kindName(ev.kind) + "\"";
        switch (ev.kind) {
        case EventKind::Log:
            out += ",\"tag\":" + jsonString(ev.tag) + ",\"user\":" + jsonUser(ev.user) +
                   ",\"text\":" + jsonString(ev.text);
            break;
        case EventKind::PrivateMessage:
        case EventKind::UserMessage:
            out += ",\"user\":" + jsonUser(ev.user) + ",\"text\":" + jsonString(ev.text);
            break;
        case EventKind::ToUser: out += ",\"user\":" + jsonUser(ev.user); break;
        case EventKind::SendDraw:
            out += ",\"to\":" + jsonUser(ev.to) +
                   ",\"values\":{\"nextOfst\":" + num(ev.draw.link.nextOfst) +
                   ",\"reserved\":" + num(ev.draw.link.reserved) +
                   ",\"drawCmd\":" + num(ev.draw.drawCmd) +
                   ",\"cmdLength\":" + num(ev.draw.cmdLength) +
                   ",\"dataOfst\":" + num(ev.draw.dataOfst) + "}";
            break;
        case EventKind::SendUserDesc: {
            out += ",\"user\":" + jsonUser(ev.user) + ",\"to\":" + jsonUser(ev.to) +
                   ",\"values\":{\"face\":" + num(ev.face) + ",\"color\":" + num(ev.color) +
                   ",\"props\":" + num(ev.nbrProps) + ",\"propSpec\":[";
            for (std::size_t i = 0; i < ev.props.size(); ++i)
                out += std::string(i ? "," : "") + "{\"id\":" + num(ev.props[i].id) +
                       ",\"crc\":" + num(ev.props[i].crc) + "}";
            out += "]}";
            break;
        }
        case EventKind::SendUserMove:
            out += ",\"user\":" + jsonUser(ev.user) + ",\"to\":" + jsonUser(ev.to) +
                   ",\"values\":{\"v\":" + num(ev.pos.v) + ",\"h\":" + num(ev.pos.h) + "}";
            break;
        case EventKind::Alloc:
            out += ",\"values\":{\"size\":" + num(static_cast<long long>(ev.size)) +
                   ",\"granted\":" + (ev.block ? "true" : "false") + "}";
            break;
        case EventKind::Release:
            out += std::string(",\"values\":{\"live\":") + (ev.bad ? "false" : "true") + "}";
            break;
        case EventKind::Decrypt:
            out += ",\"values\":{\"length\":" + num(static_cast<long long>(ev.size)) + "}";
            break;
        }
        out += "}";
    }
    return out + "]";
}

void Session::start() {
    host_.clearEvents();
    pluginData_ = plugin_.initialize(1, static_cast<int32_t>(argStore_.size()), argv_.data());
    started_ = true;
    if (options_.json) {
        std::string args = "[";
        for (std::size_t i = 1; i < argStore_.size(); ++i)
            args += (i > 1 ? "," : "") + jsonString(argStore_[i]);
        args += "]";
        std::fprintf(out_,
                     "{\"type\":\"load\",\"plugin\":%s,\"pluginID\":1,\"args\":%s,"
                     "\"data\":%s,\"calls\":%s}\n",
                     jsonString(options_.pluginPath).c_str(), args.c_str(),
                     pluginData_ ? "true" : "false", jsonCalls(host_.events).c_str());
    } else {
        std::string args;
        for (std::size_t i = 1; i < argStore_.size(); ++i)
            args += (i > 1 ? " " : "") + standin::quote(argStore_[i]);
        std::fprintf(out_, "load plug-in 1 with %s%s\n",
                     args.empty() ? "no arguments" : args.c_str(),
                     pluginData_ ? "" : " -> no plug-in data, messages pass unscreened");
        printCalls(host_.events);
    }
    host_.clearEvents();
    flush();
}

bool Session::run(const Directive &d, std::string &error) {
    switch (d.kind) {
    case Directive::Kind::User: {
        const standin::UserSpec &s = d.user.wanted;
        host_.addUser(s);
        if (options_.json)
            std::fprintf(out_,
                         "{\"type\":\"user\",\"line\":%d,\"name\":%s,\"flags\":%u,\"face\":%d,"
                         "\"color\":%d,\"props\":%u,\"pos\":{\"v\":%d,\"h\":%d}}\n",
                         d.line, jsonString(s.name).c_str(), static_cast<unsigned>(s.flags), s.face,
                         s.color, static_cast<unsigned>(s.nbrProps), s.pos.v, s.pos.h);
        else
            std::fprintf(out_, "user %s: flags %u, face %d, color %d, props %u, at (%d,%d)\n",
                         s.name.c_str(), static_cast<unsigned>(s.flags), s.face, s.color,
                         static_cast<unsigned>(s.nbrProps), s.pos.v, s.pos.h);
        break;
    }
    case Directive::Kind::File: {
        const FileDirective &f = d.file;
        if (!sandbox_.change(f, options_.pluginArgs, error))
            return false;
        const char *action = f.append ? "append" : "write";
        if (options_.json)
            std::fprintf(out_,
                         "{\"type\":\"file\",\"line\":%d,\"action\":\"%s\",\"path\":%s,"
                         "\"text\":%s}\n",
                         d.line, action, jsonString(f.path).c_str(), jsonString(f.text).c_str());
        else
            std::fprintf(out_, "%s %s %s\n", action, f.path.c_str(),
                         standin::quote(f.text).c_str());
        break;
    }
    case Directive::Kind::Send: {
        const SendDirective &s = d.send;
        ServerUserPtr sender = host_.findUser(s.sender);
        std::vector<unsigned char> payload = s.payload;
        if (!s.target.empty()) {
            int32_t id = host_.findUser(s.target)->user.userID;
            std::memcpy(payload.data(), &id, sizeof id);
        }
        std::vector<unsigned char> msg = standin::makeMessage(s.code, payload);
        const std::vector<unsigned char> before = msg;
        auto *in = reinterpret_cast<ClientMsg *>(msg.data());
        server_.currentUser = sender;
        host_.clearEvents();
        ClientMsg *result = plugin_.handle(&server_, pluginData_, in);
        server_.currentUser = nullptr;
        ++messages_;
        const char *verdict = "pass";
        if (result == in)
            ++passed_;
        else if (result == nullptr) {
            verdict = "drop";
            ++dropped_;
        } else {
            verdict = "wrong";
            ++wrong_;
        }
        bool changed = msg != before;
        std::string code = standin::eventName(s.code);
        if (options_.json) {
            std::fprintf(out_,
                         "{\"type\":\"message\",\"line\":%d,\"sender\":%s,\"code\":%s,"
                         "\"raw\":%s,\"length\":%zu,\"rendering\":%s,\"verdict\":\"%s\","
                         "\"changed\":%s,\"calls\":%s}\n",
                         d.line, jsonString(s.sender).c_str(), jsonString(code).c_str(),
                         s.raw ? "true" : "false", payload.size(), jsonString(s.rendering).c_str(),
                         verdict, changed ? "true" : "false", jsonCalls(host_.events).c_str());
        } else {
            std::fprintf(out_, "%s %s %s -> %s%s%s\n", s.sender.c_str(), code.c_str(),
                         s.rendering.c_str(), verdict,
                         result != in && result != nullptr
                             ? " (the plug-in returned neither the message nor null)"
                             : "",
                         changed ? " (the plug-in changed the message)" : "");
            printCalls(host_.events);
        }
        host_.clearEvents();
        break;
    }
    }
    flush();
    return true;
}

void Session::finish() {
    if (finished_)
        return;
    if (!started_)
        start();
    host_.clearEvents();
    plugin_.shutdown(&server_, pluginData_);
    finished_ = true;
    if (options_.json) {
        std::fprintf(out_, "{\"type\":\"unload\",\"calls\":%s}\n", jsonCalls(host_.events).c_str());
        std::fprintf(out_,
                     "{\"type\":\"summary\",\"messages\":%ld,\"passed\":%ld,\"dropped\":%ld%s}\n",
                     messages_, passed_, dropped_,
                     wrong_ ? (",\"wrong\":" + std::to_string(wrong_)).c_str() : "");
    } else {
        std::fprintf(out_, "unload\n");
        printCalls(host_.events);
        std::fprintf(out_, "messages %ld, passed %ld, dropped %ld", messages_, passed_, dropped_);
        if (wrong_ != 0)
            std::fprintf(out_, ", wrong verdicts %ld", wrong_);
        std::fprintf(out_, "\n");
    }
    host_.clearEvents();
    flush();
}

} // namespace hwhost
