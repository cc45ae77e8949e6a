// A session of hushwarden-host: the stand-in host with the loaded plug-in,
// carrying out script directives and printing what happens.
#ifndef HUSHWARDEN_TOOLS_SESSION_H
#define HUSHWARDEN_TOOLS_SESSION_H

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "standin/standin.h"
#include "tools/script.h"

namespace hwhost {

struct Options {
    std::string pluginPath;
    bool json = false;
    std::vector<std::string> pluginArgs; // argv[1]...
};

// File directives change private copies only: the first one moves the session
// into a scratch folder that holds copies of the files concerned under their
// relative names, so that the plug-in, reading its argument again, reads the copy.
class Sandbox {
  public:
    Sandbox() = default;
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    bool change(const FileDirective &file, const std::vector<std::string> &pluginArgs,
                std::string &error);

  private:
    bool enter(const std::vector<std::string> &pluginArgs, std::string &error);
    bool copyIn(const std::string &relative, std::string &error);

    std::filesystem::path origin_; // the working folder the session started in
    std::filesystem::path root_;   // the scratch folder, once entered
    std::set<std::string> copied_;
};

class Session {
  public:
    Session(Options options, std::FILE *out);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Loads the library and resolves its entry points; false with a reason.
    bool open(std::string &error);
    // initializeServerPlugin(1, argc, argv), printing the host calls it made.
    void start();
    // Carries out one directive; false with a reason when a file change failed.
    bool run(const Directive &directive, std::string &error);
    // shutdownServerPlugin, then the summary.
    void finish();

  private:
    void printCalls(const std::vector<standin::Event> &events);
    std::string jsonCalls(const std::vector<standin::Event> &events) const;
    void flush();

    Options options_;
    std::FILE *out_;
    standin::Host host_;
    standin::LoadedPlugin plugin_{};
    void *pluginData_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
    ServerState server_{};
    std::vector<std::string> argStore_;
    std::vector<char *> argv_;
    Sandbox sandbox_;
    long messages_ = 0;
    long passed_ = 0;
    long dropped_ = 0;
    long wrong_ = 0;
};

// A JSON string literal: '"' and '\\' escaped, control characters and every byte
// outside 0x20..0x7E as \u00XX.
std::string jsonString(std::string_view text);

} // namespace hwhost

#endif // HUSHWARDEN_TOOLS_SESSION_H
