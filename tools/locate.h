// What the tools know about their own installation: the version and where the
// plug-in lies relative to the running program.
#ifndef HUSHWARDEN_TOOLS_LOCATE_H
#define HUSHWARDEN_TOOLS_LOCATE_H

#include <optional>
#include <string>

namespace hwtools {

// The project's version, "3.0.4", as the build configured it.
extern const char kVersion[];

// The plug-in to load when none is given: the one an install puts beside this
// program (BINDIR/../LIBDIR/hushwarden/hushwarden.so), else, when this program
// runs from its build tree, that tree's plug-in. nullopt when neither is there;
// looked then says which paths were tried.
std::optional<std::string> defaultPlugin(std::string *looked = nullptr);

} // namespace hwtools

#endif // HUSHWARDEN_TOOLS_LOCATE_H
