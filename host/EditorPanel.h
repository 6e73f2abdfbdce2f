// The editor's panel: the drawing instances of an engine at their rectangles, their pictures,
// the pointer (capture and hit testing), context menus and tooltips. Private to the engine
// (EngineImpl.h); its public face is the panel section of Engine.h.
//
// Each drawing instance is arranged at (0, 0, width, height), so that its own coordinates start
// at its top-left, and renders into a picture of its own (a Picture of its size) or into a
// recording context; its position on the panel matters only to hit testing and to the picture of
// the whole panel. A render happens when the editor side of a block boundary ends, or before an
// input is delivered, for every instance that asked for one since its last render; every drawing
// instance renders once at start.
//
// Editor thread only, like the engine.
#pragma once

#include "DrawRecorder.h"
#include "DrawingBackEnd.h"
#include "Engine.h"
#include "mp_gui_graphics_api.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvh
{

class EditorPanel;

// What a drawing module reaches through the host it was given: redraw requests and the pointer
// capture. One per GUI instance, owned by the panel (its reference count is nominal).
class GraphicsHost final : public gmpi_gui::IMpGraphicsHost
{
public:
    GraphicsHost(EditorPanel& panel, int instance) : panel_(panel), self_(instance) {}
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    void invalidateRect(const GmpiDrawing_API::MP1_RECT* invalidRect) override;
    gmpi::ReturnCode setCapture() override;
    gmpi::ReturnCode getCapture(int32_t* returnValue) override;
    gmpi::ReturnCode releaseCapture() override;

private:
    EditorPanel& panel_;
    int self_;
};

class EditorPanel
{
public:
    explicit EditorPanel(Engine::Impl& impl) : impl_(impl) {}
    EditorPanel(const EditorPanel&) = delete;
    EditorPanel& operator=(const EditorPanel&) = delete;

    // An input waiting for its time.
    struct Input
    {
        int64_t frame;
        uint64_t seq; // order among inputs and timed sets of the same frame
        EditorInput input;
    };

    gmpi_gui::IMpGraphicsHost* graphicsHost(int instance);
    gmpi::IMpUnknown* skinFonts();

    // The instance's drawing interface, borrowed from its GUI half; null when it does not draw.
    gmpi_gui::IMpGraphics* graphicsOf(int instance) const;

    // Building (before start).
    void setRect(int instance, const GmpiDrawing_API::MP1_RECT& rect);
    GmpiDrawing_API::MP1_RECT rectOf(int instance) const;
    void setScale(double scale) { scale_ = scale; }
    void record(int instance, RenderObserver observer);
    void schedule(int64_t frame, uint64_t seq, EditorInput input);
    void observe(EditorObserver observer) { observers_.push_back(std::move(observer)); }
    void observeSteps(std::function<void(int64_t)> observer)
    {
        stepObservers_.push_back(std::move(observer));
    }

    // Running. begin() once, at the first editor step: the drawing instances found, arranged
    // and rendered, and the inputs put in time order.
    void begin(int64_t frame);
    // The next input due by `boundary`, or null; deliverNext() delivers it and moves on.
    const Input* due(int64_t boundary) const;
    void deliverNext();
    // The end of an editor step: the redraws asked for, then the step observers.
    void endStep(int64_t boundary);

    void invalidate(int instance);
    void capture(int instance) { captured_ = instance; }
    void releaseCapture(int instance);
    bool captures(int instance) const { return captured_ == instance; }

    bool writePng(int instance, const std::string& path, double scale, std::string& error) const;
    bool encodePng(int instance, double scale, std::string& png, std::string& error) const;
    int64_t renders(int instance) const;

private:
    struct Item
    {
        int instance = -1;
        gmpi_gui::IMpGraphics* graphics = nullptr;  // borrowed from the GUI half
        GmpiDrawing_API::MP1_RECT rect{0, 0, 0, 0}; // panel points
        bool invalid = true;
        int64_t renders = 0;
        std::unique_ptr<Picture> picture;
        std::unique_ptr<DrawRecorder> recorder;
        RenderObserver onRender;
    };

    DrawingBackEnd& drawing();
    Item* item(int instance);
    const Item* item(int instance) const;
    void render(Item& it, int64_t frame);
    void redraw(int64_t frame);
    // The topmost item whose rectangle holds the panel point and whose hit test takes it.
    Item* hit(GmpiDrawing_API::MP1_POINT panelPoint);
    // The picture writePng and encodePng write: one instance's, or the whole panel's (-1).
    std::unique_ptr<Picture> composite(int instance, double scale, std::string& error) const;

    Engine::Impl& impl_;
    std::unique_ptr<DrawingBackEnd> drawing_; // loaded when first needed
    std::map<int, std::unique_ptr<GraphicsHost>> hosts_;
    std::map<int, GmpiDrawing_API::MP1_RECT> rects_;
    std::map<int, RenderObserver> recorded_;
    std::vector<Item> items_; // in instance order; later ones lie on top
    std::vector<Input> inputs_;
    size_t next_ = 0; // the cursor into inputs_, in time order once begun
    std::vector<EditorObserver> observers_;
    std::vector<std::function<void(int64_t)>> stepObservers_;
    double scale_ = 1.0;
    int captured_ = -1;
    bool begun_ = false;
};

} // namespace qvh
