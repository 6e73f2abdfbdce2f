// Finding and loading the drawing back end (DrawingBackEnd.h) at the first drawing.

#include "Bundle.h"
#include "DrawingBackEnd.h"
#include "mp_sdk_ref.h"

#include <dlfcn.h>

namespace qvh
{

namespace
{

// Answers no interface: the skin fonts of a back end that is not there.
class NoFonts final : public gmpi::IMpUnknown
{
public:
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid&, void** out) override
    {
        return gmpi_sdk::answerQuery(out, static_cast<gmpi::IMpUnknown*>(nullptr));
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
};

class Missing final : public DrawingBackEnd
{
public:
    explicit Missing(std::string why) : why_(std::move(why)) {}
    std::unique_ptr<Picture> makePicture(float, float, double, std::string& error) override
    {
        error = why_;
        return nullptr;
    }
    gmpi::IMpUnknown* skinFonts() const override { return &fonts_; }

private:
    std::string why_;
    mutable NoFonts fonts_;
};

std::string libraryPath()
{
    const std::string bundle = Bundle::defaultPath(); // beside the executable
    const size_t slash = bundle.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : bundle.substr(0, slash);
#ifdef __APPLE__
    return dir + "/qv_draw_cairo.dylib";
#else
    return dir + "/qv_draw_cairo.so";
#endif
}

} // namespace

std::unique_ptr<DrawingBackEnd> loadDrawingBackEnd()
{
    const std::string path = libraryPath();
    // Loaded once and kept for the life of the process: modules may keep its objects (bitmaps,
    // brushes) beyond the back end that made them.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
    {
        const char* e = dlerror();
        return std::make_unique<Missing>("the drawing back end cannot be loaded: " +
                                         std::string(e ? e : path));
    }
    using Make = DrawingBackEnd* (*)();
    const auto make = reinterpret_cast<Make>(dlsym(lib, kDrawingEntry));
    DrawingBackEnd* made = make ? make() : nullptr;
    if (!made)
        return std::make_unique<Missing>("the drawing back end " + path + " has no " +
                                         kDrawingEntry);
    return std::unique_ptr<DrawingBackEnd>(made);
}

} // namespace qvh
