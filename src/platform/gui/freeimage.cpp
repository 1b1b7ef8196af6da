// Decoding through the FreeImage library, loaded at run time (see picture.h).
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "platform/gui/msgbox.h"
#include "platform/gui/picture_p.h"

namespace gui {

namespace {

// The few entries of the FreeImage C interface the kit uses.
struct FIBITMAP;
struct FIMEMORY;
// Values of FreeImage's own enums; FIF_UNKNOWN is what the type queries return for a format they
// do not recognise.
constexpr int FIF_UNKNOWN = -1;
constexpr int FIT_BITMAP = 1;
constexpr int FIC_RGBALPHA = 4;

// Filled by dlsym in freeImage(); a table is kept only when every entry was found.
struct FreeImageApi {
    void* dl = nullptr;
    int (*GetFileType)(const char*, int) = nullptr;
    int (*GetFIFFromFilename)(const char*) = nullptr;
    int (*FIFSupportsReading)(int) = nullptr;
    FIBITMAP* (*Load)(int, const char*, int) = nullptr;
    FIMEMORY* (*OpenMemory)(unsigned char*, std::uint32_t) = nullptr;
    void (*CloseMemory)(FIMEMORY*) = nullptr;
    int (*GetFileTypeFromMemory)(FIMEMORY*, int) = nullptr;
    FIBITMAP* (*LoadFromMemory)(int, FIMEMORY*, int) = nullptr;
    void (*Unload)(FIBITMAP*) = nullptr;
    FIBITMAP* (*ConvertTo32Bits)(FIBITMAP*) = nullptr;
    unsigned (*GetWidth)(FIBITMAP*) = nullptr;
    unsigned (*GetHeight)(FIBITMAP*) = nullptr;
    unsigned (*GetPitch)(FIBITMAP*) = nullptr;
    unsigned char* (*GetBits)(FIBITMAP*) = nullptr;
    int (*IsTransparent)(FIBITMAP*) = nullptr;
    int (*GetColorType)(FIBITMAP*) = nullptr;
    int (*GetImageType)(FIBITMAP*) = nullptr;
};

struct State {
    FreeImageApi api;
    bool loaded = false;
    // An override set here wins over the NOCTEL_FREEIMAGE variable. It takes effect only on the
    // next load, because loaded short-circuits freeImage().
    std::string override;  // setFreeImageLibrary()
};

State& state()
{
    static State s;
    return s;
}

template <typename F>
bool bind(void* dl, F& f, const char* name)
{
    // Casts the raw dlsym result to the exact function-pointer type of the field.
    f = reinterpret_cast<F>(::dlsym(dl, name));
    return f != nullptr;
}

// The library, loaded now if it is not yet; nullptr when it cannot be had.
const FreeImageApi* freeImage()
{
    State& s = state();
    if (s.loaded) return &s.api;
    // Library choice in order: the override, then NOCTEL_FREEIMAGE when set and non-empty, then
    // libfreeimage.so.3.
    std::string file = s.override;
    if (file.empty())
        if (const char* env = std::getenv("NOCTEL_FREEIMAGE"); env && *env) file = env;
    if (file.empty()) file = "libfreeimage.so.3";
    // RTLD_NOW resolves all symbols at load time; RTLD_LOCAL keeps them out of the global symbol
    // namespace.
    void* dl = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failure is not remembered, so every later call tries dlopen again.
    if (!dl) return nullptr;
    FreeImageApi a;
    a.dl = dl;
    const bool ok = bind(dl, a.GetFileType, "FreeImage_GetFileType") &&
                    bind(dl, a.GetFIFFromFilename, "FreeImage_GetFIFFromFilename") &&
                    bind(dl, a.FIFSupportsReading, "FreeImage_FIFSupportsReading") &&
                    bind(dl, a.Load, "FreeImage_Load") && bind(dl, a.OpenMemory, "FreeImage_OpenMemory") &&
                    bind(dl, a.CloseMemory, "FreeImage_CloseMemory") &&
                    bind(dl, a.GetFileTypeFromMemory, "FreeImage_GetFileTypeFromMemory") &&
                    bind(dl, a.LoadFromMemory, "FreeImage_LoadFromMemory") &&
                    bind(dl, a.Unload, "FreeImage_Unload") &&
                    bind(dl, a.ConvertTo32Bits, "FreeImage_ConvertTo32Bits") &&
                    bind(dl, a.GetWidth, "FreeImage_GetWidth") && bind(dl, a.GetHeight, "FreeImage_GetHeight") &&
                    bind(dl, a.GetPitch, "FreeImage_GetPitch") && bind(dl, a.GetBits, "FreeImage_GetBits") &&
                    bind(dl, a.IsTransparent, "FreeImage_IsTransparent") &&
                    bind(dl, a.GetColorType, "FreeImage_GetColorType") &&
                    bind(dl, a.GetImageType, "FreeImage_GetImageType");
    // The && chain stops at the first missing symbol. The handle is then closed, so a partly bound
    // table is never used.
    if (!ok) {
        ::dlclose(dl);
        return nullptr;
    }
    s.api = a;
    s.loaded = true;
    return &s.api;
}

// The library, or the warning box and nullptr.
const FreeImageApi* freeImageOrWarn()
{
    const FreeImageApi* fi = freeImage();
    // Shown on every failed attempt, since failures are retried.
    if (!fi) MSGALERT(std::string("Cannot load ") + "FreeImage.dll", "Alert");
    return fi;
}

// A loaded FreeImage bitmap as a Picture; unloads it.
Picture toPicture(const FreeImageApi& fi, FIBITMAP* dib)
{
    Picture pic;
    if (!dib) return pic;
    // Transparency is judged on the bitmap as loaded, because after ConvertTo32Bits every image
    // has four bytes a pixel.
    const bool alpha = fi.GetImageType(dib) == FIT_BITMAP &&
                       (fi.IsTransparent(dib) || fi.GetColorType(dib) == FIC_RGBALPHA);
    FIBITMAP* c32 = fi.ConvertTo32Bits(dib);
    // toPicture owns dib and unloads it whether or not the conversion worked.
    fi.Unload(dib);
    if (!c32) return pic;
    const unsigned w = fi.GetWidth(c32), h = fi.GetHeight(c32), pitch = fi.GetPitch(c32);
    const unsigned char* bits = fi.GetBits(c32);
    // pitch must cover w four-byte pixels. Any failed check leaves the Picture empty, but c32 is
    // still unloaded below.
    if (bits && w > 0 && h > 0 && w <= 65535 && h <= 65535 && pitch >= 4 * w) {
        pic.width = int(w);
        pic.height = int(h);
        pic.hasAlpha = alpha;
        pic.pixels.resize(size_t(w) * h);
        // Bottom-up rows of blue, green, red, alpha bytes.
        for (unsigned y = 0; y < h; ++y) {
            // FreeImage stores the bottom row first. With h = 3, output row 0 reads source row 2.
            const unsigned char* src = bits + size_t(h - 1 - y) * pitch;
            std::uint32_t* dst = pic.pixels.data() + size_t(y) * w;
            for (unsigned x = 0; x < w; ++x) {
                const unsigned char* p = src + 4 * x;
                const std::uint32_t a = alpha ? p[3] : 255u;
                // Packs blue, green, red and alpha bytes into 0xAARRGGBB, with alpha forced to 255
                // when the image has none.
                dst[x] = (a << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
            }
        }
    }
    fi.Unload(c32);
    return pic;
}

}  // namespace

Picture decodeFileWithFreeImage(const std::string& path)
{
    const FreeImageApi* fi = freeImageOrWarn();
    if (!fi) return {};
    int fif = fi->GetFileType(path.c_str(), 0);
    // The file's content decides first; the file name's extension is only the fallback.
    if (fif == FIF_UNKNOWN) fif = fi->GetFIFFromFilename(path.c_str());
    if (fif == FIF_UNKNOWN || !fi->FIFSupportsReading(fif)) return {};
    return toPicture(*fi, fi->Load(fif, path.c_str(), 0));
}

Picture decodeWithFreeImage(const unsigned char* data, std::size_t size)
{
    // OpenMemory takes a 32-bit size, so larger buffers are refused rather than truncated.
    if (!data || size == 0 || size > 0xFFFFFFFFu) return {};
    const FreeImageApi* fi = freeImageOrWarn();
    if (!fi) return {};
    FIMEMORY* mem = fi->OpenMemory(const_cast<unsigned char*>(data), std::uint32_t(size));
    if (!mem) return {};
    Picture pic;
    const int fif = fi->GetFileTypeFromMemory(mem, 0);
    if (fif != FIF_UNKNOWN && fi->FIFSupportsReading(fif)) pic = toPicture(*fi, fi->LoadFromMemory(fif, mem, 0));
    // The memory stream is closed on every path after it opened; pic already holds its own pixel
    // copy.
    fi->CloseMemory(mem);
    return pic;
}

void setFreeImageLibrary(std::string path) { state().override = std::move(path); }

// Closes and forgets the library, so the next decode loads it again, for example from a path set
// by setFreeImageLibrary().
void resetFreeImage()
{
    State& s = state();
    if (s.loaded) ::dlclose(s.api.dl);
    s.api = FreeImageApi();
    s.loaded = false;
}

}  // namespace gui
