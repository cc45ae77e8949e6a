// A session of hushwarden-host: the stand-in host with the loaded plug-in,
// carrying out script directives and handing what happens to the output sink.
#ifndef HUSHWARDEN_TOOLS_SESSION_H
#define HUSHWARDEN_TOOLS_SESSION_H

#include <deque>
#include <map>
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
    // The folder that the script's file names are read against: the script's
    // own, or the working folder for a script on standard input.
    std::string scriptFolder = ".";
};

// A path as one name for the file it leads to, wherever it was read from:
// absolute, with ".", ".." and symbolic links of its existing part resolved.
std::string fileIdentity(const std::string &path);

// File directives change private copies only. The first one makes a scratch
// folder; each file a directive touches is copied into a folder of its own
// there the first time, and the plug-in's arguments that name that file are
// pointed at the copy, so that a reload reads the changed copy.
class Sandbox {
  public:
    Sandbox() = default;
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // Carries out the directive on the copy of target (a fileIdentity); copy
    // receives the copy's path. folder is where the script's names are read,
    // for the error texts.
    bool change(const FileDirective &file, const std::string &target, const std::string &folder,
                std::string &copy, std::string &error);
    // Each copy's path in text replaced by the name it is shown under.
    std::string shown(const std::string &text) const;
    void showAs(const std::string &copy, const std::string &name) { names_[copy] = name; }

  private:
    std::string root_;                          // the scratch folder, once made
    std::map<std::string, std::string> copies_; // file identity -> its copy
    std::map<std::string, std::string> names_;  // copy -> the name shown for it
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
    // warning receives what the script should hear about a directive that
    // was carried out all the same (a change the plug-in never reads).
    bool run(const Directive &directive, std::string &error, std::string &warning);
    // shutdownServerPlugin, then the summary.
    void finish();

  private:
    hwtools::Json calls(hwtools::Json record);
    hwtools::Json callOf(const standin::Event &event) const;
    std::string shown(const std::string &text) const { return sandbox_.shown(text); }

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
    std::vector<std::string> argFiles_; // fileIdentity of each plug-in argument
    Sandbox sandbox_;
    long messages_ = 0;
    long passed_ = 0;
    long dropped_ = 0;
    long wrong_ = 0;
};

} // namespace hwhost

#endif // HUSHWARDEN_TOOLS_SESSION_H
