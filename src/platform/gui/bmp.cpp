// The kit's own BMP reader (see picture.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/gui/picture.h"

namespace gui {

namespace {

// Values of the compression field in the bitmap info header.
constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;
// Caps the image at 64M pixels, that is at most 256 MiB of 32-bit pixels, before anything is
// allocated.
constexpr long long kMaxPixels = 64ll * 1024 * 1024;

// Reads little-endian values, as the BMP format stores them.
std::uint32_t u16(const unsigned char* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | (u16(p + 2) << 16); }

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
    // The raw mask as given. Zero means the channel is absent and reads as 0.
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    // For mask 0x03E0, shift is 5 and max is 0x1F. For the hole case, max 0b1011 keeps only its
    // low run of two bits and becomes 3.
    explicit Field(std::uint32_t m = 0) : mask(m)
    {
        if (!m) return;
        shift = std::countr_zero(m);
        max = m >> shift;
        // A mask with holes counts its lowest run of bits only.
        max = (max & (max + 1)) == 0 ? max : (1u << std::countr_one(max)) - 1;
    }
    std::uint32_t operator()(std::uint32_t px) const
    {
        if (!mask || !max) return 0;
        std::uint32_t v = ((px & mask) >> shift) & max;
        // Scales 0..max to 0..255 with rounding. With max 31 and v 16: (4080 + 15) / 31 = 132.
        return (v * 255 + max / 2) / max;
    }
};

// RLE8 / RLE4 data into a bottom-up index buffer of w x h.
void decodeRle(const unsigned char* p, const unsigned char* end, bool four, int w, int h,
               std::vector<unsigned char>& idx)
{
    // x and y index the bottom-up buffer. put ignores pixels past w or h but still advances x, so
    // overlong runs or deltas never write outside idx.
    int x = 0, y = 0;
    auto put = [&](unsigned v) {
        if (x < w && y < h) idx[size_t(y) * size_t(w) + size_t(x)] = static_cast<unsigned char>(v);
        ++x;
    };
    // Stops when fewer than two bytes remain or every row has been filled.
    while (p + 2 <= end && y < h) {
        const unsigned count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            // In RLE4 an encoded run alternates the high and the low nibble of value, starting
            // with the high one.
            for (unsigned i = 0; i < count; ++i) put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta
            if (p + 2 > end) return;
            x += p[0];
            y += p[1];
            p += 2;
        } else {  // absolute run of value pixels
            // Four-bit runs pack two pixels per byte, rounded up: 5 pixels take 3 bytes. The run
            // is then padded to an even length, so p advances by 4.
            const size_t bytes = four ? (value + 1) / 2 : value;
            // A run that is cut short by the end of the data ends the decode, leaving the rest of
            // idx at index 0.
            if (size_t(end - p) < bytes) return;
            for (unsigned i = 0; i < value; ++i) put(four ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i]);
            p += bytes + (bytes & 1);
        }
    }
}

}  // namespace

// Accepts a whole file beginning with "BM" or a bare info header. Any rejected input returns a
// default Picture.
Picture readBmp(const unsigned char* data, std::size_t size)
{
    Picture pic;
    if (!data || size < 12) return pic;
    const unsigned char* dib = data;
    std::size_t dibSize = size;
    std::size_t pixelOffset = 0;  // from data; 0: right after the palette
    // The file header is 14 bytes, and its pixel offset at byte 10 counts from the start of data.
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
        pixelOffset = u32(data + 10);
        dib = data + 14;
        dibSize = size - 14;
    }
    if (dibSize < 12) return pic;
    const std::uint32_t headerSize = u32(dib);
    if (headerSize < 12 || headerSize > dibSize) return pic;
    // A 12-byte core header has 16-bit sizes and 3-byte palette entries. Any other size below 40
    // is rejected just after.
    const bool core = headerSize < 40;
    long long width, height;
    std::uint32_t bpp, compression = BI_RGB, colours = 0;
    if (core) {
        if (headerSize != 12) return pic;
        width = u16(dib + 4);
        height = u16(dib + 6);
        bpp = u16(dib + 10);
    } else {
        width = static_cast<std::int32_t>(u32(dib + 4));
        height = static_cast<std::int32_t>(u32(dib + 8));
        bpp = u16(dib + 14);
        compression = u32(dib + 16);
        colours = u32(dib + 32);
    }
    // A negative height marks rows stored top row first.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width * height > kMaxPixels || width > 65535 || height > 65535) return pic;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return pic;

    // Bit fields: inside a larger header, or right after a 40-byte one.
    std::size_t after = headerSize;
    std::uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;
    const bool fields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
    if (fields) {
        if (bpp != 16 && bpp != 32) return pic;
        const std::size_t n = compression == BI_ALPHABITFIELDS ? 4 : 3;
        const unsigned char* m;
        // Headers of 52 bytes or more hold the masks at offset 40, and those of 56 or more also
        // hold an alpha mask. Shorter headers are followed by 12 or 16 bytes of masks, which moves
        // the palette and pixels along.
        if (headerSize >= 52) {
            m = dib + 40;
            if (headerSize >= 56) aMask = u32(dib + 52);
        } else {
            if (dibSize < headerSize + 4 * n) return pic;
            m = dib + headerSize;
            after += 4 * n;
            if (n == 4) aMask = u32(m + 12);
        }
        rMask = u32(m);
        gMask = u32(m + 4);
        bMask = u32(m + 8);
    } else if (compression == BI_RLE8) {
        // Run-length data must match its bit depth and be stored bottom-up.
        if (bpp != 8 || topDown) return pic;
    } else if (compression == BI_RLE4) {
        if (bpp != 4 || topDown) return pic;
    } else if (compression != BI_RGB) {
        return pic;  // JPEG or PNG inside a bitmap: not read here
    }

    // Palette.
    std::vector<std::uint32_t> palette;
    if (bpp <= 8) {
        // A colour count of 0 means the full table, so 8 bpp gives 256 entries. Larger counts are
        // capped at 256.
        std::size_t count = colours ? colours : (1u << bpp);
        count = std::min<std::size_t>(count, 256);
        const std::size_t entry = core ? 3 : 4;
        if (dibSize < after + count * entry) return pic;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* e = dib + after + i * entry;
            // Entries are stored blue, green, red. Each becomes an opaque 0xAARRGGBB value.
            palette.push_back(0xFF000000u | (std::uint32_t(e[2]) << 16) | (std::uint32_t(e[1]) << 8) | e[0]);
        }
        after += count * entry;
    }

    const unsigned char* pixels;
    std::size_t available;
    // Without a file header, the pixels start right after the masks and palette.
    if (pixelOffset) {
        if (pixelOffset >= size) return pic;
        pixels = data + pixelOffset;
        available = size - pixelOffset;
    } else {
        if (after > dibSize) return pic;
        pixels = dib + after;
        available = dibSize - after;
    }

    const int w = int(width), h = int(height);
    pic.width = w;
    pic.height = h;
    // Pixels default to opaque black. colourAt also gives opaque black for an index past the
    // palette.
    pic.pixels.assign(size_t(w) * size_t(h), 0xFF000000u);
    auto colourAt = [&](unsigned index) { return index < palette.size() ? palette[index] : 0xFF000000u; };

    if (compression == BI_RLE8 || compression == BI_RLE4) {
        std::vector<unsigned char> idx(size_t(w) * size_t(h), 0);
        decodeRle(pixels, pixels + available, compression == BI_RLE4, w, h, idx);
        // idx is bottom-up, so decoded row y lands on image row h - 1 - y.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pic.pixels[size_t(h - 1 - y) * size_t(w) + size_t(x)] = colourAt(idx[size_t(y) * size_t(w) + size_t(x)]);
        return pic;
    }

    // Rows are padded to 4 bytes. For w 3 at 24 bpp: 72 bits round up to 3 words, so 12 bytes per
    // row.
    const std::size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    // The last row only needs its used bytes. For the example above with h 2: 12 + 9 = 21 bytes.
    if (available < stride * size_t(h - 1) + (size_t(w) * bpp + 7) / 8) {
        // Resets width and height as well, so the caller sees an empty picture.
        pic = Picture();
        return pic;  // truncated pixel data
    }
    if (!fields) {
        // Without bit fields, 16 bpp is 5-5-5 and 32 bpp is 8-8-8 with the top byte as alpha.
        if (bpp == 16) {
            rMask = 0x7C00;
            gMask = 0x03E0;
            bMask = 0x001F;
        } else if (bpp == 32) {
            rMask = 0x00FF0000;
            gMask = 0x0000FF00;
            bMask = 0x000000FF;
            aMask = 0xFF000000;
        }
    }
    const Field fr(rMask), fg(gMask), fb(bMask), fa(aMask);
    bool anyAlpha = false;
    for (int row = 0; row < h; ++row) {
        const unsigned char* src = pixels + stride * size_t(row);
        // In bottom-up data the first stored row is the last image row.
        const int y = topDown ? row : h - 1 - row;
        std::uint32_t* dst = pic.pixels.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            switch (bpp) {
            // In 1 bpp the most significant bit is the leftmost pixel.
            case 1: dst[x] = colourAt((src[x / 8] >> (7 - x % 8)) & 1); break;
            case 4: dst[x] = colourAt((x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4)); break;
            case 8: dst[x] = colourAt(src[x]); break;
            case 24: {
                const unsigned char* p = src + 3 * x;
                dst[x] = 0xFF000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
                break;
            }
            default: {
                const std::uint32_t px = bpp == 16 ? u16(src + 2 * x) : u32(src + 4 * x);
                // With no alpha mask every pixel is fully opaque.
                const std::uint32_t a = fa.mask ? fa(px) : 255;
                if (fa.mask && a != 0) anyAlpha = true;
                dst[x] = (a << 24) | (fr(px) << 16) | (fg(px) << 8) | fb(px);
            }
            }
        }
    }
    // hasAlpha is only ever set when an alpha mask was in use.
    if (aMask) {
        // Alpha bytes that are all 0 carry no alpha: the bitmap is opaque.
        pic.hasAlpha = anyAlpha;
        if (!anyAlpha)
            for (auto& p : pic.pixels) p |= 0xFF000000u;
    }
    return pic;
}

}  // namespace gui
