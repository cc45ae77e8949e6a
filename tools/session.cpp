// The hushwarden-host session: the plug-in loaded into the stand-in host,
// each directive carried out, each outcome handed to the sink.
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

// A null user stays null in the record, which name() below prints as (none).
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

// Appends one indented line for a call worth showing and nothing for the rest; renderCalls sums up
// the memory calls. Kinds that store numbers keep them under values, while log, private and
// message have no such key, hence the fallback to call itself.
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

// Prints the calls one by one, then one memory line, left out when the plug-in neither got a block
// nor released one. The two counts cover this record alone, while held is the host's number of
// live blocks when the record was made.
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

// The text form of one record, handed to the sink in Session's constructor. It reads keys with
// at(), which throws on a missing one, so the records built in start, run and finish must keep
// theirs. A type not listed adds nothing.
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

std::string fileIdentity(const std::string &path) {
    // weakly_canonical resolves links in the part of the path that exists and tidies the rest, so
    // a file not yet written gets an identity too. Two spellings of one file, such as ./b and b,
    // come out equal, which run() needs to match script paths with plug-in arguments. On an error
    // the path is only made absolute and tidied by its text.
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

Sandbox::~Sandbox() {
    if (root_.empty())
        return;
    // The error_code form keeps remove_all from reporting a failure by exception, which would end
    // the program if thrown out of a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Makes the change in a scratch copy, so the file named by target is not written. The first change
// copies it, and later ones find the same copy in copies_ and build on it. On true, copy holds the
// path to read; on false, error says why.
bool Sandbox::change(const FileDirective &file, const std::string &target,
                     const std::string &folder, std::string &copy, std::string &error) {
    if (root_.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        templ += "/hushwarden-host.XXXXXX";
        // mkdtemp replaces the six X in place, so templ must be writable. root_ is set only after
        // success, since the destructor deletes the tree it names.
        if (mkdtemp(templ.data()) == nullptr) {
            error = "cannot make a scratch folder in " + templ + ": " + std::strerror(errno);
            return false;
        }
        root_ = templ;
    }
    std::error_code ec;
    auto known = copies_.find(target);
    if (known == copies_.end()) {
        // A folder of its own per file: two files of one name never meet.
        fs::path place = fs::path(root_) / std::to_string(copies_.size() + 1);
        fs::path made = place / fs::path(target).filename();
        fs::create_directories(place, ec);
        // A write needs no existing file: with none to copy it goes on, and the stream below
        // creates it. An append does need one.
        if (!ec && fs::is_regular_file(target, ec)) {
            fs::copy_file(target, made, ec);
            if (ec) {
                error = "cannot copy " + hwtools::printable(target) + ": " + ec.message();
                return false;
            }
        } else if (file.append) {
            error = "append: there is no file " + hwtools::printable(file.path) + " in " +
                    (folder == "." ? "the working folder" : hwtools::printable(folder)) +
                    " (a script's file names are read against its folder)";
            return false;
        }
        known = copies_.emplace(target, made.string()).first;
    }
    copy = known->second;
    std::ofstream f(copy, file.append ? std::ios::binary | std::ios::app
                                      : std::ios::binary | std::ios::trunc);
    // The newline is left out in one case, a write with empty text, which gives a file of 0 bytes;
    // an append with empty text adds an empty line.
    if (f)
        f << file.text << (file.append || !file.text.empty() ? "\n" : "");
    if (!f) {
        error = "cannot write " + hwtools::printable(file.path);
        return false;
    }
    return true;
}

// The plug-in names a changed file by its copy's path; the output shows it
// under the name it was given.
std::string Sandbox::shown(const std::string &text) const {
    // Each pair gets a pass of its own over the whole text. Within a pass the search goes on
    // behind the hit in the old string while the name goes into next, so a name that contains the
    // copy's path is not replaced again. copy must not be empty, or at would never move.
    std::string out = text;
    for (const auto &[copy, name] : names_) {
        std::string next;
        std::size_t at = 0;
        for (std::size_t hit; (hit = out.find(copy, at)) != std::string::npos;
             at = hit + copy.size()) {
            next.append(out, at, hit - at);
            next += name;
        }
        next.append(out, at, std::string::npos);
        out = std::move(next);
    }
    return out;
}

// ---- Session ----

Session::Session(Options options, std::FILE *out)
    : options_(std::move(options)),
      sink_(out, options_.json ? hwtools::Format::JsonLines : hwtools::Format::Text,
            renderHostRecord) {
    // argv_ points into the strings of argStore_, so they are all stored before the first pointer
    // is taken, and argStore_ must be a container that leaves its elements in place when run()
    // appends more. Two arguments give three strings and four pointers, the last one null as in
    // main; argument i is therefore argv_[i + 1].
    argStore_.push_back(options_.pluginPath);
    for (const auto &a : options_.pluginArgs)
        argStore_.push_back(a);
    for (auto &a : argStore_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    // Kept in step with pluginArgs by index. An empty argument gets an empty identity, which
    // matches no target, instead of being resolved as a path.
    for (const auto &a : options_.pluginArgs)
        argFiles_.push_back(a.empty() ? std::string() : fileIdentity(a));
}

// Shuts the plug-in down only when start() ran and finish() did not, so shutdown is not called
// twice. It has to come before unloading, because the function lives in the library. The members,
// and with them the scratch folder, go after this body.
Session::~Session() {
    if (started_ && !finished_ && plugin_.shutdown != nullptr)
        plugin_.shutdown(&server_, pluginData_);
    standin::unloadPlugin(plugin_);
}

// Must succeed before start() or run(), which call through plugin_ without a test.
bool Session::open(std::string &error) {
    auto loaded = standin::loadPlugin(options_.pluginPath, error);
    if (!loaded)
        return false;
    plugin_ = *loaded;
    return true;
}

// Builds the record of one host call with the keys renderCall reads. Log and message texts pass
// through shown(), so a scratch path appears under the name the user gave.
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
    // The record comes in by value and is given back, so calls() can wrap a literal inside emit.
    // Clearing the events at the end means that a host call is reported in one record only.
    Json list = Json::array();
    for (const Event &ev : host_.events)
        list.push_back(callOf(ev));
    record["calls"] = std::move(list);
    record["held"] = host_.liveBlocks();
    host_.clearEvents();
    return record;
}

// Calls the plug-in makes while initializing land in the load record. pluginData_ may come back
// null: that is recorded as data false, and the session goes on, passing the null to handle and
// shutdown.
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

// Emits one record for a directive that succeeds. The false return, with error set, comes only
// from a failed file change; a warning goes with a true return.
bool Session::run(const Directive &d, std::string &error, std::string &warning) {
    warning.clear();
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
        const std::string target =
            fileIdentity((fs::path(options_.scriptFolder) / f.path).string());
        std::string copy;
        if (!sandbox_.change(f, target, options_.scriptFolder, copy, error))
            return false;
        // The plug-in's arguments that name the file read the copy from now on,
        // and the output names the file as the first of them does.
        std::string name;
        for (std::size_t i = 0; i < argFiles_.size(); ++i) {
            if (argFiles_[i] != target)
                continue;
            // Compares the characters, as copy is a std::string. A second change to the same file
            // finds the argument already switched and adds no string.
            if (argv_[i + 1] != copy) {
                // Appended rather than written over the old string, so a pointer the plug-in kept
                // from initialize still reads a live argument.
                argStore_.push_back(copy);
                argv_[i + 1] = argStore_.back().data();
            }
            if (name.empty())
                name = options_.pluginArgs[i];
        }
        if (name.empty()) {
            std::error_code ec;
            fs::path here = fs::current_path(ec);
            // From /w, the file /w/lists/a.txt is shown as lists/a.txt; /x/a.txt would give
            // ../x/a.txt, whose first part is "..", so its full path is shown.
            fs::path relative = fs::path(target).lexically_relative(here);
            bool inside = !ec && !relative.empty() && *relative.begin() != "..";
            name = inside ? relative.string() : target;
            warning = "warning: " + std::string(f.append ? "append" : "write") +
                      ": the plug-in never sees this change: no plug-in argument names " + name;
        }
        sandbox_.showAs(copy, name);
        sink_.emit({{"type", "file"},
                    {"line", d.line},
                    {"action", f.append ? "append" : "write"},
                    {"path", hwtools::bytes(name)},
                    {"text", hwtools::bytes(f.text)}});
        break;
    }
    case Directive::Kind::Send: {
        const SendDirective &s = d.send;
        ServerUserPtr sender = host_.findUser(s.sender);
        std::vector<unsigned char> payload = s.payload;
        // The parser sets target only for whispers, whose payload begins with four zero bytes kept
        // for this ID. The lookup is used without a test, so the target's user directive must have
        // been run before.
        if (!s.target.empty()) {
            int32_t id = host_.findUser(s.target)->user.userID;
            std::memcpy(payload.data(), &id, sizeof id);
        }
        std::vector<unsigned char> msg = standin::makeMessage(s.code, payload);
        // Kept to see whether the plug-in wrote into the message while returning the same pointer.
        const std::vector<unsigned char> before = msg;
        auto *in = reinterpret_cast<ClientMsg *>(msg.data());
        // Set only for the length of the call, so no stale sender is left for a later shutdown.
        server_.currentUser = sender;
        host_.clearEvents();
        ClientMsg *result = plugin_.handle(&server_, pluginData_, in);
        server_.currentUser = nullptr;
        ++messages_;
        const char *verdict = "pass";
        // The verdict is the pointer: the message itself passes, null drops it, and another
        // address counts as wrong. A message changed in place still passes, with changed set to
        // true.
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
    // A second call does nothing, so the summary is emitted once.
    if (finished_)
        return;
    // A session that was never started is started now, so its output still holds a load record, an
    // unload record and a summary.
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
