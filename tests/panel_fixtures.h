// What the tests of the editor's panel share: patch text written to a file, JSON-lines outputs
// read back, and PNG pictures read back pixel by pixel (through Cairo, as the host wrote them).
#pragma once

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace paneltest
{

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<nlohmann::json> readJsonLines(const std::string& path)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

struct Rgb
{
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
    friend std::ostream& operator<<(std::ostream& out, const Rgb& c)
    {
        return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
    }
};

// A PNG file's pixels.
class Picture
{
public:
    explicit Picture(const std::string& path)
        : s_(cairo_image_surface_create_from_png(path.c_str()))
    {
        cairo_surface_flush(s_);
    }
    ~Picture() { cairo_surface_destroy(s_); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool ok() const { return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return ok() ? cairo_image_surface_get_width(s_) : 0; }
    int height() const { return ok() ? cairo_image_surface_get_height(s_) : 0; }
    // 0xAARRGGBB premultiplied, as Cairo holds it (for opaque pixels, the sRGB bytes); outside
    // the picture 0xDEADBEEF.
    uint32_t pixel(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width() || y >= height())
            return 0xDEADBEEF;
        uint32_t v;
        std::memcpy(
            &v, cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_) + x * 4,
            4);
        return v;
    }
    Rgb at(int x, int y) const
    {
        const uint32_t v = pixel(x, y);
        return Rgb{int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
    }

private:
    cairo_surface_t* s_;
};

} // namespace paneltest
