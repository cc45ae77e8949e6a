// The tools' version and the path of the plug-in beside an installed program
// or in its build tree.
#include "tools/locate.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "hushwarden/version.h"

namespace fs = std::filesystem;

namespace hwtools {

// Follows the running executable's /proc link to its real directory, then probes for a readable
// plug-in, the installed one before the build tree's.
const char kVersion[] = HUSHWARDEN_VERSION;

std::optional<std::string> defaultPlugin(std::string *looked) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::string tried;
    if (!ec) {
        fs::path dir = exe.parent_path();
        fs::path installed = (dir / HUSHWARDEN_PLUGIN_FROM_BINDIR).lexically_normal();
        if (access(installed.c_str(), R_OK) == 0)
            return installed.string();
        tried = installed.string();
        // Compares file identity, so another spelling of the directory still matches; a missing
        // build directory yields false through ec, not an exception.
        if (fs::equivalent(dir, HUSHWARDEN_BUILD_TOOLS_DIR, ec)) {
            if (access(HUSHWARDEN_BUILD_PLUGIN, R_OK) == 0)
                return std::string(HUSHWARDEN_BUILD_PLUGIN);
            tried += " and " HUSHWARDEN_BUILD_PLUGIN;
        }
    } else {
        tried = "/proc/self/exe: " + ec.message();
    }
    // Set only on failure; a found plug-in leaves the caller's string untouched.
    if (looked != nullptr)
        *looked = tried;
    return std::nullopt;
}

} // namespace hwtools
