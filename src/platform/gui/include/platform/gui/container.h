// What the GUI kit's controls are placed on: a window or a panel.
//
// Controls made on a container (labels, tiles) belong to it and go away with
// it. The kit's texts are the program's text, code page 437 bytes.
#pragma once

namespace gui {

class Container {
public:
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    virtual ~Container() = default;

    // The size of the container's client area in pixels (0 once it is gone).
    virtual int clientWidth() const = 0;
    virtual int clientHeight() const = 0;

protected:
    Container() = default;

private:
    friend struct NativeAccess;
    // The native widget behind the container; opaque to callers.
    virtual void* nativeWidget() const = 0;
};

}  // namespace gui
