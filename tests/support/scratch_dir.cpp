/*
 * Makes a fresh folder with mkdtemp, which fills the XXXXXX suffix. It remembers the working
 * directory first, and the destructor returns there and removes the folder.
 */
#include "scratch_dir.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testsupport {

ScratchDir::ScratchDir(const std::string& prefix, Mode mode)
{
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec).string();
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch folder " + tmpl);
    path_ = tmpl;
    if (mode == Enter) {
        // A throwing constructor runs no destructor, so the folder just made is removed here.
        if (::chdir(path_.c_str()) != 0) {
            std::filesystem::remove_all(path_, ec);
            throw std::runtime_error("cannot enter the scratch folder " + path_);
        }
        entered_ = true;
    }
}

ScratchDir::~ScratchDir()
{
    // Leaves the folder before removing it, so the process is not left in a deleted directory.
    if (entered_) (void)!::chdir(previous_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
