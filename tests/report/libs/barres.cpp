// A resource library for the bar tests: "EXCEL" as a 4 x 4 24-bit bitmap,
// magenta at the top-left corner and blue elsewhere, and no other image.
#include <cstring>

namespace {

struct Bitmap {
    unsigned char bytes[40 + 4 * 12];
    Bitmap() : bytes{}
    {
        auto put32 = [this](int at, unsigned v) {
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        put32(0, 40);
        put32(4, 4);
        put32(8, 4);
        bytes[12] = 1;
        bytes[14] = 24;
        for (int row = 0; row < 4; ++row)      // bottom-up: row 3 is the top line
            for (int x = 0; x < 4; ++x) {
                unsigned char* p = bytes + 40 + row * 12 + x * 3;
                const bool corner = row == 3 && x == 0;
                p[0] = 255;                                // blue
                p[1] = 0;                                  // green
                p[2] = corner ? 255 : 0;                   // red
            }
    }
};

const Bitmap kExcel;

}  // namespace

extern "C" __attribute__((visibility("default"))) const unsigned char* NoctelResource(const char* type,
                                                                                      const char* name,
                                                                                      unsigned* size)
{
    if (std::strcmp(type, "BITMAP") == 0 && std::strcmp(name, "EXCEL") == 0) {
        *size = sizeof kExcel.bytes;
        return kExcel.bytes;
    }
    return nullptr;
}
