// A scratch folder of a test's own: made fresh under /tmp, optionally made the
// current directory (the previous one is restored), removed with everything
// in it at the end.
#pragma once

#include <string>

namespace testsupport {

class ScratchDir {
public:
    enum Mode { Stay, Enter };

    // prefix names the folder (/tmp/<prefix>-XXXXXX). Throws std::runtime_error
    // when the folder cannot be made or entered.
    explicit ScratchDir(const std::string& prefix = "noctel-test", Mode mode = Stay);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The working directory when the folder was made (where it returns to).
    const std::string& previous() const { return previous_; }

private:
    std::string path_;
    std::string previous_;
    bool entered_ = false;
};

}  // namespace testsupport
