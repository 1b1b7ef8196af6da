// System metrics of the primary screen, by their Windows indexes.
#pragma once

namespace gui {

inline constexpr int SM_CXSCREEN = 0;      // screen width
inline constexpr int SM_CYSCREEN = 1;      // screen height
inline constexpr int SM_CXFULLSCREEN = 16; // client width of a full-screen window
inline constexpr int SM_CYFULLSCREEN = 17; // client height of a full-screen window

// The metric in pixels; 0 for an unknown index or before Application::init().
int GetSystemMetrics(int index);

}  // namespace gui
