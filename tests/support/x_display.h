// An Xvfb server of a test's own, so tests that look at a screen can run
// side by side.
#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

enum class Wm { None, Openbox };

// With Wm::Openbox a window manager runs on the server as well (ok() once
// it manages the screen).
class Display {
public:
    Display(int width, int height, Wm wm = Wm::None);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    bool ok() const { return number_ >= 0 && (wm_ == Wm::None || wmPid_ > 0); }
    std::string name() const { return ":" + std::to_string(number_); }
    int width() const { return width_; }
    int height() const { return height_; }
    Wm wm() const { return wm_; }

private:
    void startWm();
    pid_t pid_ = -1;
    pid_t wmPid_ = -1;
    int number_ = -1;
    int width_, height_;
    Wm wm_;
};

}  // namespace testsupport
