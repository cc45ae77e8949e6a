#include "tools/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace hwhost {
namespace {

using hwtools::Json;
using standin::Event;
using standin::EventKind;

Json userName(const ServerUserRec *user) {
    return user == nullptr ? Json(nullptr) : hwtools::bytes(standin::Host::nameOf(user));
}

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

std::string hex(const std::vector<unsigned char> &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// ---- The text form ----

std::string name(const Json &value) {
    return value.is_null() ? std::string("(none)") : hwtools::printable(hwtools::bytesOf(value));
}

std::string quoted(const Json &value) { return hwtools::quote(hwtools::bytesOf(value)); }

std::string num(const Json &value) { return std::to_string(value.get<long long>()); }

void renderCall(const Json &call, std::string &out) {
    const std::string kind = call.at("kind");
    const Json &v = call.contains("values") ? call.at("values") : call;
    std::string line;
    if (kind == "log") {
        line = "log [" + hwtools::printable(hwtools::bytesOf(call.at("tag"))) + "] ";
        if (!call.at("user").is_null())
            line += name(call.at("user")) + ": ";
        line += quoted(call.at("text"));
    } else if (kind == "private" || kind == "message") {
        line = kind == "private" ? "private to " : "message to ";
        line += name(call.at("user"));
        line += ": ";
        line += quoted(call.at("text"));
    } else if (kind == "description") {
        line = "description of " + name(call.at("user"));
        line += " (face " + num(v.at("face"));
        line += ", color " + num(v.at("color"));
        line += ", props " + num(v.at("props"));
        line += ") sent to " + name(call.at("to"));
    } else if (kind == "position") {
        line = "position of " + name(call.at("user"));
        line += " (" + num(v.at("v"));
        line += "," + num(v.at("h"));
        line += ") sent to " + name(call.at("to"));
    } else if (kind == "draw") {
        line = "drawing (link " + num(v.at("nextOfst"));
        line += " " + num(v.at("reserved"));
        line += ", cmd " + num(v.at("drawCmd"));
        line += ", length " + num(v.at("cmdLength"));
        line += ", data " + num(v.at("dataOfst"));
        line += ") sent to " + name(call.at("to"));
    } else if (kind == "alloc" && !v.at("granted").get<bool>()) {
        line = "allocation of " + num(v.at("size"));
        line += " bytes refused";
    } else if (kind == "release" && !v.at("live").get<bool>()) {
        line = "release of a block that is not live";
    } else {
        return; // fan-outs, decodes and the counted allocations and releases
    }
    out += "  ";
    out += line;
    out += '\n';
}

void renderCalls(const Json &record, std::string &out) {
    long allocated = 0;
    long released = 0;
    for (const Json &call : record.at("calls")) {
        renderCall(call, out);
        const std::string kind = call.at("kind");
        if (kind == "alloc" && call.at("values").at("granted").get<bool>())
            ++allocated;
        else if (kind == "release")
            ++released;
    }
    if (allocated != 0 || released != 0) {
        out += "  memory: " + std::to_string(allocated);
        out += " allocated, " + std::to_string(released);
        out += " released, " + num(record.at("held"));
        out += " held\n";
    }
}

std::string linePrefix(const Json &record) { return num(record.at("line")) + ": "; }

} // namespace

void renderHostRecord(const Json &record, std::string &out) {
    const std::string type = record.at("type");
    if (type == "load") {
        out += "load plug-in 1 with ";
        const Json &args = record.at("args");
        if (args.empty())
            out += "no arguments";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i > 0)
                out += ' ';
            out += quoted(args[i]);
        }
        if (!record.at("data").get<bool>())
            out += " -> no plug-in data, messages pass unscreened";
        out += '\n';
        renderCalls(record, out);
    } else if (type == "user") {
        const Json &pos = record.at("pos");
        out += linePrefix(record);
        out += "user " + name(record.at("name"));
        out += ": flags " + num(record.at("flags"));
        out += ", face " + num(record.at("face"));
        out += ", color " + num(record.at("color"));
        out += ", props " + num(record.at("props"));
        out += ", at (" + num(pos.at("v"));
        out += "," + num(pos.at("h"));
        out += ")\n";
    } else if (type == "file") {
        out += linePrefix(record);
        out += record.at("action").get<std::string>();
        out += ' ';
        out += hwtools::printable(hwtools::bytesOf(record.at("path")));
        out += ' ';
        out += quoted(record.at("text"));
        out += '\n';
    } else if (type == "message") {
        const std::string verdict = record.at("verdict");
        out += linePrefix(record);
        out += name(record.at("sender"));
        out += ' ';
        out += hwtools::printable(record.at("code").get<std::string>());
        out += ' ';
        out += record.at("rendering").get<std::string>();
        out += " -> " + verdict;
        if (verdict == "wrong")
            out += " (the plug-in returned neither the message nor null)";
        if (record.at("changed").get<bool>())
            out += " (the plug-in changed the message)";
        out += '\n';
        renderCalls(record, out);
    } else if (type == "unload") {
        out += "unload\n";
        renderCalls(record, out);
    } else if (type == "summary") {
        out += "messages " + num(record.at("messages"));
        out += ", passed " + num(record.at("passed"));
        out += ", dropped " + num(record.at("dropped"));
        if (record.contains("wrong"))
            out += ", wrong verdicts " + num(record.at("wrong"));
        out += '\n';
    }
}

// ---- Sandbox ----

Sandbox::~Sandbox() {
    if (root_.empty())
        return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

bool Sandbox::copyIn(const std::string &relative, std::string &error) {
    std::error_code ec;
    fs::path target = fs::path(root_) / relative;
    fs::create_directories(target.parent_path(), ec);
    if (!ec)
        fs::copy_file(relative, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot copy " + relative + ": " + ec.message();
        return false;
    }
    copied_.insert(relative);
    return true;
}

bool Sandbox::enter(const std::vector<std::string> &pluginArgs,
                    std::vector<std::string> &redirected, std::string &error) {
    for (const auto &arg : pluginArgs)
        if (!arg.empty() && arg.front() != '/' && !staysInside(arg)) {
            error = "files cannot change in this session: the plug-in argument '" +
                    hwtools::printable(arg) + "' leaves the working folder";
            return false;
        }
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    templ += "/hushwarden-host.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        error = "cannot make a scratch folder in " + templ + ": " + std::strerror(errno);
        return false;
    }
    root_ = templ;
    redirected.assign(pluginArgs.size(), std::string());
    std::error_code ec;
    for (std::size_t i = 0; i < pluginArgs.size(); ++i) {
        const std::string &arg = pluginArgs[i];
        if (!staysInside(arg))
            continue;
        if (fs::is_regular_file(arg, ec) && copied_.count(arg) == 0 && !copyIn(arg, error))
            return false;
        redirected[i] = prefix() + arg;
    }
    return true;
}

bool Sandbox::change(const FileDirective &file, const std::vector<std::string> &pluginArgs,
                     std::vector<std::string> &redirected, std::string &error) {
    if (root_.empty() && !enter(pluginArgs, redirected, error))
        return false;
    std::error_code ec;
    fs::path copy = fs::path(root_) / file.path;
    if (copied_.count(file.path) == 0) {
        if (fs::is_regular_file(file.path, ec)) {
            if (!copyIn(file.path, error))
                return false;
        } else if (file.append) {
            error = "append: there is no file " + hwtools::printable(file.path) +
                    " (file names are relative to the working folder)";
            return false;
        } else {
            fs::create_directories(copy.parent_path(), ec);
            copied_.insert(file.path);
        }
    }
    std::ofstream f(copy, file.append ? std::ios::binary | std::ios::app
                                      : std::ios::binary | std::ios::trunc);
    if (f)
        f << file.text << (file.append || !file.text.empty() ? "\n" : "");
    if (!f) {
        error = "cannot write " + hwtools::printable(file.path);
        return false;
    }
    return true;
}

// ---- Session ----

Session::Session(Options options, std::FILE *out)
    : options_(std::move(options)),
      sink_(out, options_.json ? hwtools::Format::JsonLines : hwtools::Format::Text,
            renderHostRecord) {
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

// The plug-in names the copy of a changed file by its scratch path; the
// output shows it under the name it was given.
std::string Session::shown(const std::string &text) const {
    const std::string prefix = sandbox_.prefix();
    if (prefix.empty())
        return text;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(prefix, at)) != std::string::npos;
         at = hit + prefix.size())
        out.append(text, at, hit - at);
    out.append(text, at, std::string::npos);
    return out;
}

Json Session::callOf(const Event &ev) const {
    Json call = {{"kind", kindName(ev.kind)}};
    switch (ev.kind) {
    case EventKind::Log:
        call["tag"] = hwtools::bytes(ev.tag);
        call["user"] = userName(ev.user);
        call["text"] = hwtools::bytes(shown(ev.text));
        break;
    case EventKind::PrivateMessage:
    case EventKind::UserMessage:
        call["user"] = userName(ev.user);
        call["text"] = hwtools::bytes(shown(ev.text));
        break;
    case EventKind::ToUser: call["user"] = userName(ev.user); break;
    case EventKind::SendDraw:
        call["to"] = userName(ev.to);
        call["values"] = {{"nextOfst", ev.draw.link.nextOfst},
                          {"reserved", ev.draw.link.reserved},
                          {"drawCmd", ev.draw.drawCmd},
                          {"cmdLength", ev.draw.cmdLength},
                          {"dataOfst", ev.draw.dataOfst}};
        break;
    case EventKind::SendUserDesc: {
        Json props = Json::array();
        for (const AssetSpec &p : ev.props)
            props.push_back({{"id", p.id}, {"crc", p.crc}});
        call["user"] = userName(ev.user);
        call["to"] = userName(ev.to);
        call["values"] = {{"face", ev.face},
                          {"color", ev.color},
                          {"props", ev.nbrProps},
                          {"propSpec", std::move(props)}};
        break;
    }
    case EventKind::SendUserMove:
        call["user"] = userName(ev.user);
        call["to"] = userName(ev.to);
        call["values"] = {{"v", ev.pos.v}, {"h", ev.pos.h}};
        break;
    case EventKind::Alloc:
        call["values"] = {{"size", ev.size}, {"granted", ev.block != nullptr}};
        break;
    case EventKind::Release: call["values"] = {{"live", !ev.bad}}; break;
    case EventKind::Decrypt: call["values"] = {{"length", ev.size}}; break;
    }
    return call;
}

// Adds the host calls made since the last record, and the blocks held now.
Json Session::calls(Json record) {
    Json list = Json::array();
    for (const Event &ev : host_.events)
        list.push_back(callOf(ev));
    record["calls"] = std::move(list);
    record["held"] = host_.liveBlocks();
    host_.clearEvents();
    return record;
}

void Session::start() {
    host_.clearEvents();
    pluginData_ = plugin_.initialize(1, static_cast<int32_t>(argStore_.size()), argv_.data());
    started_ = true;
    Json args = Json::array();
    for (const auto &a : options_.pluginArgs)
        args.push_back(hwtools::bytes(a));
    sink_.emit(calls({{"type", "load"},
                      {"plugin", hwtools::bytes(options_.pluginPath)},
                      {"pluginID", 1},
                      {"args", std::move(args)},
                      {"data", pluginData_ != nullptr}}));
}

bool Session::run(const Directive &d, std::string &error) {
    switch (d.kind) {
    case Directive::Kind::User: {
        const standin::UserSpec &s = d.user.wanted;
        host_.addUser(s);
        sink_.emit({{"type", "user"},
                    {"line", d.line},
                    {"name", hwtools::bytes(s.name)},
                    {"flags", s.flags},
                    {"face", s.face},
                    {"color", s.color},
                    {"props", s.nbrProps},
                    {"pos", {{"v", s.pos.v}, {"h", s.pos.h}}}});
        break;
    }
    case Directive::Kind::File: {
        const FileDirective &f = d.file;
        std::vector<std::string> redirected;
        if (!sandbox_.change(f, options_.pluginArgs, redirected, error))
            return false;
        // From the first change on, the plug-in's relative arguments name the copies.
        for (std::size_t i = 0; i < redirected.size(); ++i)
            if (!redirected[i].empty()) {
                argStore_.push_back(redirected[i]);
                argv_[i + 1] = argStore_.back().data();
            }
        sink_.emit({{"type", "file"},
                    {"line", d.line},
                    {"action", f.append ? "append" : "write"},
                    {"path", hwtools::bytes(f.path)},
                    {"text", hwtools::bytes(f.text)}});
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
        if (result == in) {
            ++passed_;
        } else if (result == nullptr) {
            verdict = "drop";
            ++dropped_;
        } else {
            verdict = "wrong";
            ++wrong_;
        }
        sink_.emit(calls({{"type", "message"},
                          {"line", d.line},
                          {"sender", hwtools::bytes(s.sender)},
                          {"code", hwtools::bytes(standin::eventName(s.code))},
                          {"raw", s.raw},
                          {"length", payload.size()},
                          {"payload", hex(payload)},
                          {"fields", s.fields},
                          {"rendering", rendering(s)},
                          {"verdict", verdict},
                          {"changed", msg != before}}));
        break;
    }
    }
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
    sink_.emit(calls({{"type", "unload"}}));
    Json summary = {
        {"type", "summary"}, {"messages", messages_}, {"passed", passed_}, {"dropped", dropped_}};
    if (wrong_ != 0)
        summary["wrong"] = wrong_;
    sink_.emit(summary);
}

} // namespace hwhost
