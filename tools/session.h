// A session of hushwarden-host: the stand-in host with the loaded plug-in,
// carrying out script directives and handing what happens to the output sink.
#ifndef HUSHWARDEN_TOOLS_SESSION_H
#define HUSHWARDEN_TOOLS_SESSION_H

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "standin/standin.h"
#include "tools/script.h"
#include "tools/sink.h"

namespace hwhost {

struct Options {
    std::string pluginPath;
    bool json = false;
    std::vector<std::string> pluginArgs; // argv[1]...
};

// File directives change private copies only. The first one makes a scratch
// folder holding copies of the files concerned under their relative names; the
// plug-in's relative arguments are then pointed at those copies, so that a
// reload reads the changed copy. The working folder never changes.
class Sandbox {
  public:
    Sandbox() = default;
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // Carries out the directive. On the first call, redirected receives for each
    // plug-in argument index (0 = argv[1]) the path of its copy, or stays empty.
    bool change(const FileDirective &file, const std::vector<std::string> &pluginArgs,
                std::vector<std::string> &redirected, std::string &error);
    // The copies' common prefix ("/tmp/hushwarden-host.XXXXXX/"), empty before the first change.
    std::string prefix() const { return root_.empty() ? std::string() : root_ + "/"; }

  private:
    bool enter(const std::vector<std::string> &pluginArgs, std::vector<std::string> &redirected,
               std::string &error);
    bool copyIn(const std::string &relative, std::string &error);

    std::string root_; // the scratch folder, once made
    std::set<std::string> copied_;
};

// The text form of hushwarden-host's records.
void renderHostRecord(const hwtools::Json &record, std::string &out);

class Session {
  public:
    Session(Options options, std::FILE *out);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Loads the library and resolves its entry points; false with a reason.
    bool open(std::string &error);
    // initializeServerPlugin(1, argc, argv), with the host calls it made.
    void start();
    // Carries out one directive; false with a reason when a file change failed.
    bool run(const Directive &directive, std::string &error);
    // shutdownServerPlugin, then the summary.
    void finish();

  private:
    hwtools::Json calls(hwtools::Json record);
    hwtools::Json callOf(const standin::Event &event) const;
    std::string shown(const std::string &text) const;

    Options options_;
    hwtools::Sink sink_;
    standin::Host host_;
    standin::LoadedPlugin plugin_{};
    void *pluginData_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
    ServerState server_{};
    std::deque<std::string> argStore_; // stable addresses for argv_
    std::vector<char *> argv_;
    Sandbox sandbox_;
    long messages_ = 0;
    long passed_ = 0;
    long dropped_ = 0;
    long wrong_ = 0;
};

} // namespace hwhost

#endif // HUSHWARDEN_TOOLS_SESSION_H
