// A banned sound-name file in a fresh temporary folder of its own, so that
// tests running side by side never share one.
#ifndef HUSHWARDEN_TESTS_SUPPORT_BANNED_FILE_H
#define HUSHWARDEN_TESTS_SUPPORT_BANNED_FILE_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hwtest {

// bad-sounds.txt in a fresh folder of its own, removed with the object.
struct BannedFile {
    std::filesystem::path dir;
    std::filesystem::path path;

    explicit BannedFile(std::string_view content = "") {
        std::string tmpl = (std::filesystem::temp_directory_path() / "hw-banned-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        path = dir / "bad-sounds.txt";
        write(content);
    }
    ~BannedFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    BannedFile(const BannedFile &) = delete;
    BannedFile &operator=(const BannedFile &) = delete;

    void write(std::string_view content) const { std::ofstream(path, std::ios::binary) << content; }
    std::string name() const { return path.string(); }
};

} // namespace hwtest

#endif // HUSHWARDEN_TESTS_SUPPORT_BANNED_FILE_H
