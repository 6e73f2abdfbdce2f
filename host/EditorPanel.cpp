// The editor's panel (EditorPanel.h) and the panel section of the engine's public face.

#include "EditorPanel.h"

#include "EngineImpl.h"
#include "mp_sdk_ref.h"

#include <algorithm>
#include <cmath>

namespace qvh
{

using GmpiDrawing_API::MP1_POINT;
using GmpiDrawing_API::MP1_RECT;

namespace
{

// The context-menu sink handed to populate: collects the items in order.
class MenuSink final : public gmpi::IMpContextItemSink
{
public:
    // The text is copied, so the item doesn't depend on the module's buffer after AddItem returns;
    // the id is what goes back to the module if this item is chosen.
    struct Item
    {
        std::string text;
        int32_t id;
    };
    std::vector<Item> items;

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        const bool mine = iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_CONTEXT_ITEMS_SINK;
        return gmpi_sdk::answerQuery(out,
                                     mine ? static_cast<gmpi::IMpContextItemSink*>(this) : nullptr);
    }
    int32_t addRef() override { return 1; } // lives on the stack of one request
    int32_t release() override { return 1; }
    gmpi::ReturnCode AddItem(const char* text, int32_t id, int32_t) override
    {
        // Past 4096 items the rest are dropped while the module still gets MP_OK, so an endless
        // populate can't grow the list without bound. A null text is kept as an empty one, so the
        // order of the items still holds.
        if (items.size() < 4096)
            items.push_back({text ? text : "", id});
        return gmpi::MP_OK;
    }
};

// The string a tooltip is returned in.
class ReturnString final : public gmpi::IString
{
public:
    std::string text;

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        const bool mine = iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_RETURNSTRING;
        return gmpi_sdk::answerQuery(out, mine ? static_cast<gmpi::IString*>(this) : nullptr);
    }
    int32_t addRef() override { return 1; } // lives on the stack of one request
    int32_t release() override { return 1; }
    gmpi::ReturnCode setData(const char* data, int32_t size) override
    {
        // A null pointer is accepted only together with size 0, which stores an empty text. A
        // negative size is refused before the cast below could turn it into a huge unsigned
        // length.
        if (size < 0 || (size > 0 && !data))
            return gmpi::MP_FAIL;
        text.assign(data ? data : "", static_cast<size_t>(size));
        return gmpi::MP_OK;
    }
    int32_t getSize() override { return static_cast<int32_t>(text.size()); }
    const char* getData() override { return text.c_str(); }
};

// Left and top edges belong to the rectangle, right and bottom don't, so neighbours that share an
// edge never both claim a point: with spans 0 to 100 and 100 to 200, x = 100 is in the second
// alone.
bool inside(const MP1_RECT& r, MP1_POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace

// --- the graphics host ---

gmpi::ReturnCode GraphicsHost::queryInterface(const gmpi::MpGuid& iid, void** out)
{
    // Skin fonts are asked of whichever host object a module holds.
    if (iid == gmpi_gui::MP_IID_SKIN_FONTS)
        return panel_.skinFonts()->queryInterface(iid, out);
    const bool mine = iid == gmpi::MP_IID_UNKNOWN || iid == gmpi_gui::MP_IID_GRAPHICS_HOST;
    return gmpi_sdk::answerQuery(out,
                                 mine ? static_cast<gmpi_gui::IMpGraphicsHost*>(this) : nullptr);
}

// The rectangle passed in is ignored: the whole instance is marked and drawn again. Nothing is
// rendered inside this call, so a module may ask several times and still cost one render.
void GraphicsHost::invalidateRect(const MP1_RECT*)
{
    panel_.invalidate(self_);
}

gmpi::ReturnCode GraphicsHost::setCapture()
{
    // There is one capture for the whole panel, so a later setCapture by another instance takes it
    // over without telling the earlier holder.
    panel_.capture(self_);
    return gmpi::MP_OK;
}

gmpi::ReturnCode GraphicsHost::getCapture(int32_t* returnValue)
{
    if (!returnValue)
        return gmpi::MP_FAIL;
    *returnValue = panel_.captures(self_) ? 1 : 0;
    return gmpi::MP_OK;
}

gmpi::ReturnCode GraphicsHost::releaseCapture()
{
    // This has an effect only while this instance holds the capture; a late release by a former
    // holder leaves the present one alone, and MP_OK is returned either way.
    panel_.releaseCapture(self_);
    return gmpi::MP_OK;
}

// --- the panel ---

EditorPanel& Engine::Impl::editorPanel()
{
    // The panel is made at first use, so setup calls such as setRect and the first editor step all
    // reach the same object, whichever comes first.
    if (!panel)
        panel = std::make_unique<EditorPanel>(*this);
    return *panel;
}

DrawingBackEnd& EditorPanel::drawing()
{
    // Loading waits until a picture or the skin fonts are needed; later calls reuse the same back
    // end.
    if (!drawing_)
        drawing_ = loadDrawingBackEnd();
    return *drawing_;
}

gmpi_gui::IMpGraphicsHost* EditorPanel::graphicsHost(int instance)
{
    // The map holds pointers, so a host keeps its address as others are added, and a module may go
    // on using the one it was given while the panel exists. Asking again for the same instance
    // returns the same host.
    auto& h = hosts_[instance];
    if (!h)
        h = std::make_unique<GraphicsHost>(*this, instance);
    return h.get();
}

gmpi::IMpUnknown* EditorPanel::skinFonts()
{
    return drawing().skinFonts();
}

gmpi_gui::IMpGraphics* EditorPanel::graphicsOf(int instance) const
{
    // The instance must exist, as the index is looked up before anything is checked; scheduleInput
    // tests the range first for that reason.
    const auto& in = impl_.inst(instance);
    if (!in.gui)
        return nullptr;
    // The reference the query adds is given back at once: the GUI half, which the engine holds
    // for as long as the panel is used, keeps the interface alive.
    const gmpi_sdk::RefPtr<gmpi_gui::IMpGraphics> g =
        in.gui.query<gmpi_gui::IMpGraphics>(gmpi_gui::MP_IID_GUI_GRAPHICS);
    return g.get();
}

void EditorPanel::setRect(int instance, const MP1_RECT& rect)
{
    rects_[instance] = rect;
}

MP1_RECT EditorPanel::rectOf(int instance) const
{
    // Once begin has built the items, the item's own rectangle answers; before that, the one given
    // to setRect, and failing that the default size at 0, 0.
    if (const Item* it = item(instance))
        return it->rect;
    const auto r = rects_.find(instance);
    if (r != rects_.end())
        return r->second;
    return MP1_RECT{0, 0, Engine::kDefaultWidth, Engine::kDefaultHeight};
}

void EditorPanel::record(int instance, RenderObserver observer)
{
    // A second call for the same instance replaces the first observer. The map is read in begin,
    // so an entry has to be there by then.
    recorded_[instance] = std::move(observer);
}

void EditorPanel::schedule(int64_t frame, uint64_t seq, EditorInput input)
{
    // Once running, a new input takes its place among those still to come.
    const auto later = [](const Input& a, const Input& b)
    { return a.frame < b.frame || (a.frame == b.frame && a.seq < b.seq); };
    // The input is built before the branch because the insertion below needs its frame and seq for
    // the search, and only then moves it into the list.
    Input in{frame, seq, std::move(input)};
    // Before begin the list may be in any order, since begin sorts it. Afterwards the search
    // starts at next_, so delivered inputs stay untouched. With frames 100 and 300 waiting, a new
    // 200 goes between them; one for a frame already past goes to the front of those waiting and
    // is delivered next.
    if (!begun_)
        inputs_.push_back(std::move(in));
    else
        inputs_.insert(std::upper_bound(inputs_.begin() + static_cast<std::ptrdiff_t>(next_),
                                        inputs_.end(), in, later),
                       std::move(in));
}

EditorPanel::Item* EditorPanel::item(int instance)
{
    // Not every instance has an item, so the position in items_ is not the instance number and has
    // to be searched for. Before begin the list is empty and the result is null.
    for (Item& it : items_)
        if (it.instance == instance)
            return &it;
    return nullptr;
}

const EditorPanel::Item* EditorPanel::item(int instance) const
{
    return const_cast<EditorPanel*>(this)->item(instance);
}

void EditorPanel::begin(int64_t frame)
{
    // The scheduler calls this at every step; the work is done at the first one only.
    if (begun_)
        return;
    begun_ = true;
    // The order is by frame, then by seq, the same rule schedule uses for later insertions. due
    // and deliverNext rely on it, as they look no further than the cursor.
    std::stable_sort(inputs_.begin(), inputs_.end(),
                     [](const Input& a, const Input& b)
                     { return a.frame < b.frame || (a.frame == b.frame && a.seq < b.seq); });
    // Walking the instances by number gives items_ its order, which hit reads backwards and
    // composite paints forwards. Items are added nowhere else, so pointers to them stay valid once
    // this loop has ended.
    for (int i = 0; i < static_cast<int>(impl_.instances.size()); ++i)
    {
        gmpi_gui::IMpGraphics* g = graphicsOf(i);
        if (!g)
            continue;
        Item it;
        it.instance = i;
        it.graphics = g;
        it.rect = rectOf(i);
        const auto rec = recorded_.find(i);
        if (rec != recorded_.end())
        {
            // An item with a recorder gets no picture: render chooses between the two by this
            // pointer, and composite reports such an instance as having none.
            it.recorder = std::make_unique<DrawRecorder>();
            it.onRender = rec->second;
        }
        items_.push_back(std::move(it));
    }
    // Each is told its size first, then arranged with its own top-left at 0, 0.
    for (Item& it : items_)
    {
        const float w = it.rect.right - it.rect.left, h = it.rect.bottom - it.rect.top;
        // The module must be given somewhere to write its wish, but the answer isn't used: arrange
        // below passes the size of the rectangle whatever measure asked for.
        GmpiDrawing_API::MP1_SIZE desired{w, h};
        const std::string name = impl_.inst(it.instance).info.name;
        if (it.graphics->measure(GmpiDrawing_API::MP1_SIZE{w, h}, &desired) != gmpi::MP_OK)
            impl_.fault(name + ": measure failed");
        if (it.graphics->arrange(MP1_RECT{0, 0, w, h}) != gmpi::MP_OK)
            impl_.fault(name + ": arrange failed");
        it.invalid = true;
    }
    // The first render comes before the step's inputs, timed sets and timers, because
    // runEditorActions calls begin ahead of its loop.
    redraw(frame);
}

void EditorPanel::invalidate(int instance)
{
    // An instance without an item is ignored. That loses nothing for a request made before begin,
    // since items start out invalid and are rendered there anyway.
    if (Item* it = item(instance))
        it->invalid = true;
}

void EditorPanel::releaseCapture(int instance)
{
    if (captured_ == instance)
        captured_ = -1;
}

void EditorPanel::render(Item& it, int64_t frame)
{
    // A redraw asked for during the render is the next step's.
    it.invalid = false;
    // Attempts are counted, so a render that fails, or finds no picture to draw into, is included
    // in what renders() returns.
    ++it.renders;
    const std::string& name = impl_.inst(it.instance).info.name;
    const float w = it.rect.right - it.rect.left, h = it.rect.bottom - it.rect.top;
    gmpi::ReturnCode r = gmpi::MP_OK;
    if (it.recorder)
    {
        // Clearing first means the observer finds the calls of this render alone, not those of
        // earlier ones. It is called even if the module's render returned an error, which is
        // reported after it.
        it.recorder->clearCalls();
        r = it.graphics->render(it.recorder->context());
        if (it.onRender)
            it.onRender(frame, *it.recorder);
    }
    else
    {
        // The picture is made at the first render and reused, which works because the rectangle
        // and the scale are fixed before start. If making it fails, it stays null and the next
        // render tries again.
        if (!it.picture)
        {
            std::string error;
            it.picture = drawing().makePicture(w, h, scale_, error);
            if (!it.picture)
            {
                impl_.fault(name + ": no picture to render into: " + error);
                return;
            }
        }
        // The module draws on what the host cleared, as on a real panel.
        it.picture->fill(GmpiDrawing_API::MP1_COLOR{0, 0, 0, 0});
        // The placement is a named local so that it lasts until the module has finished drawing;
        // an unnamed temporary would be destroyed before render is called.
        Picture::Placement at(*it.picture, MP1_RECT{0, 0, w, h});
        r = it.graphics->render(it.picture->context());
    }
    // A failed render isn't repeated by itself: the invalid mark is already cleared, so the next
    // attempt waits for the module to ask again.
    if (r != gmpi::MP_OK)
        impl_.fault(name + ": render failed (" + std::to_string(r) + ")");
}

void EditorPanel::redraw(int64_t frame)
{
    // One pass in item order, without repeating. If the render of item 1 invalidates item 2, that
    // one is still drawn in this pass; if it invalidates item 0, that one waits for the next call.
    // So modules that keep invalidating each other can't hold up the step.
    for (Item& it : items_)
        if (it.invalid)
            render(it, frame);
}

void EditorPanel::endStep(int64_t boundary)
{
    // Redraws come first, so a step observer that writes a PNG gets the pictures as they stand at
    // this boundary.
    redraw(boundary);
    for (auto& o : stepObservers_)
        o(boundary);
}

const EditorPanel::Input* EditorPanel::due(int64_t boundary) const
{
    // The boundary itself counts: an input at frame 512 is due at boundary 512, one at 513 is not.
    // The pointer returned leads into inputs_, so it holds only until an input is scheduled.
    if (!begun_ || next_ >= inputs_.size() || inputs_[next_].frame > boundary)
        return nullptr;
    return &inputs_[next_];
}

EditorPanel::Item* EditorPanel::hit(MP1_POINT p)
{
    // Later items lie on top, so the search runs from the last. The module is asked with
    // coordinates relative to its own top-left, and one that declines the point lets the search go
    // on to those beneath.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (inside(it->rect, p) && it->graphics->hitTestPoint(MP1_POINT{
                                       p.x - it->rect.left, p.y - it->rect.top}) == gmpi::MP_OK)
            return &*it;
    return nullptr;
}

void EditorPanel::deliverNext()
{
    // The input is copied and the cursor moved on before anything is called. A call-back may
    // schedule another input, which can move the storage of inputs_ and has to be placed after
    // this one.
    const Input in = inputs_[next_++];
    const EditorInput& e = in.input;
    // What the user sees is what the pointer acts on: pending redraws first.
    redraw(in.frame);
    EditorOutcome out;
    out.frame = in.frame;
    out.input = e;
    // The input's position is relative to the instance it names, but the target may be another one
    // lying on top. With the named instance at 100, 50 and an input at 10, 5, the panel point is
    // 110, 55; a target whose corner is at 90, 40 then receives 20, 15.
    const MP1_RECT from = rectOf(e.instance);
    const MP1_POINT p{from.left + e.x, from.top + e.y};
    Item* target = nullptr;
    // Moves, releases and wheel turns follow the capture even outside the holder's rectangle, so
    // local coordinates can be negative or beyond its size. Presses, menus and tooltips are hit
    // tested regardless. If the holder has no item, hit testing decides here too.
    if ((e.kind == EditorInput::Move || e.kind == EditorInput::Up ||
         e.kind == EditorInput::Wheel) &&
        captured_ >= 0)
        target = item(captured_);
    if (!target)
        target = hit(p);
    // With nothing under the pointer no module is called, but the observers below still get the
    // outcome, without a target.
    if (target)
    {
        out.target = target->instance;
        out.x = p.x - target->rect.left;
        out.y = p.y - target->rect.top;
        const MP1_POINT local{out.x, out.y};
        gmpi_gui::IMpGraphics* g = target->graphics;
        switch (e.kind)
        {
        case EditorInput::Down:
            out.result = g->pointerDown(e.flags, local);
            break;
        case EditorInput::Move:
            out.result = g->pointerMove(e.flags, local);
            break;
        case EditorInput::Up:
            out.result = g->pointerUp(e.flags, local);
            break;
        case EditorInput::Wheel:
            out.result = g->mouseWheel(e.flags, e.delta, local);
            break;
        case EditorInput::Menu:
        {
            // The menu is populated afresh for each request and the choice made by text, the first
            // match winning among equal texts. When one matches, the result of contextMenuChoose
            // replaces that of populate; otherwise populate's result stands.
            MenuSink sink;
            out.result = g->contextMenuPopulate(local.x, local.y, &sink);
            for (const auto& m : sink.items)
                out.items.push_back(m.text);
            const auto chosen =
                std::find_if(sink.items.begin(), sink.items.end(),
                             [&](const MenuSink::Item& m) { return m.text == e.item; });
            if (chosen != sink.items.end())
            {
                out.chosen = true;
                out.result = g->contextMenuChoose(chosen->id);
            }
            break;
        }
        case EditorInput::ToolTip:
        {
            ReturnString s;
            out.result = g->toolTip(local, &s);
            out.text = s.text;
            break;
        }
        }
    }
    for (auto& o : observers_)
        o(out);
}

int64_t EditorPanel::renders(int instance) const
{
    // An instance that doesn't draw, or a panel that hasn't begun, gives 0 rather than an error.
    const Item* it = item(instance);
    return it ? it->renders : 0;
}

std::unique_ptr<Picture> EditorPanel::composite(int instance, double scale,
                                                std::string& error) const
{
    std::vector<const Item*> shown;
    MP1_RECT bounds{0, 0, 0, 0};
    for (const Item& it : items_)
        if (instance < 0 || it.instance == instance)
        {
            // Asked for one instance, a missing picture is an error; for the whole panel the item
            // is left out and the others are still shown.
            if (!it.picture && instance >= 0)
            {
                // Its renders are recorded, or no picture could be made (say why).
                std::string why;
                // The reason wasn't kept when the render failed, so a tiny picture is tried just
                // to get the back end's message; the picture itself is thrown away.
                if (!it.recorder)
                    const_cast<EditorPanel*>(this)->drawing().makePicture(1, 1, scale_, why);
                error = impl_.inst(instance).info.name + " has no picture" +
                        (it.recorder   ? " (its renders are recorded)"
                         : why.empty() ? ""
                                       : ": " + why);
                return nullptr;
            }
            if (!it.picture)
                continue;
            shown.push_back(&it);
            // Left and top stay at 0, so the image starts at the panel's origin and reaches to the
            // farthest edges: rectangles spanning 20 to 200 and 150 to 400 across give a width of
            // 400.
            bounds.right = std::max(bounds.right, it.rect.right);
            bounds.bottom = std::max(bounds.bottom, it.rect.bottom);
        }
    // This is also the result before the first editor step, when there are no items yet.
    if (shown.empty())
    {
        error = instance < 0 ? "the panel has no pictures" : "the instance does not draw";
        return nullptr;
    }
    // A single instance is written at its own size, with its position on the panel left out; the
    // paint loop below places it at 0, 0 to match.
    if (instance >= 0)
        bounds = MP1_RECT{0, 0, shown[0]->rect.right - shown[0]->rect.left,
                          shown[0]->rect.bottom - shown[0]->rect.top};
    // drawing() may load the back end and so isn't const; the cast lets the const writers share
    // it.
    DrawingBackEnd& d = const_cast<EditorPanel*>(this)->drawing();
    auto out = d.makePicture(bounds.right, bounds.bottom, scale, error);
    if (!out)
        return nullptr;
    // At the scale it was drawn at, each picture is copied pixel for pixel.
    for (const Item* it : shown)
        out->paint(*it->picture, instance < 0 ? it->rect.left : 0.0,
                   instance < 0 ? it->rect.top : 0.0, scale == scale_);
    return out;
}

bool EditorPanel::writePng(int instance, const std::string& path, double scale,
                           std::string& error) const
{
    const auto picture = composite(instance, scale, error);
    // A null picture ends it here, with the error composite has already set.
    return picture && picture->writePng(path, error);
}

bool EditorPanel::encodePng(int instance, double scale, std::string& png, std::string& error) const
{
    const auto picture = composite(instance, scale, error);
    return picture && picture->encodePng(png, error);
}

// --- the engine's public face ---

bool Engine::isDrawing(int instance) const
{
    return impl_->editorPanel().graphicsOf(instance) != nullptr;
}

void Engine::setRect(int instance, float x, float y, float width, float height)
{
    // begin copies the rectangles into the items, so a later change would not reach them.
    if (impl_->started)
        throw EngineError("rectangles are set before start");
    if (!isDrawing(instance))
        throw EngineError("instance '" + info(instance).name +
                          "' does not draw (its GUI half has no drawing interface)");
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
        !(width > 0.0f) || !(height > 0.0f))
        throw EngineError("a rectangle needs finite numbers and a size above 0 x 0");
    // The panel keeps edges, not sizes: a size that vanishes beside its position would make an
    // instance of no size.
    const MP1_RECT r{x, y, x + width, y + height};
    // For example, at x = 100000000 a width of 1 is rounded away: the right edge comes out equal
    // to the left and the difference is 0.
    if (!(r.right - r.left > 0.0f) || !(r.bottom - r.top > 0.0f))
        throw EngineError("a size of " + std::to_string(width) + " x " + std::to_string(height) +
                          " is lost at " + std::to_string(x) + ", " + std::to_string(y) +
                          " (a float holds too few digits): make it larger");
    impl_->editorPanel().setRect(instance, r);
}

MP1_RECT Engine::rect(int instance) const
{
    return impl_->editorPanel().rectOf(instance);
}

void Engine::setDrawingScale(double scale)
{
    // Pictures are made at their first render with the scale of that moment and then kept, so the
    // scale has to be settled beforehand.
    if (impl_->started)
        throw EngineError("the drawing scale is set before start");
    // Written as a negated comparison so that a NaN, for which every comparison is false, is
    // refused as well.
    if (!(scale > 0.0) || !std::isfinite(scale))
        throw EngineError("the drawing scale must be a positive number");
    impl_->editorPanel().setScale(scale);
}

void Engine::recordDrawing(int instance, RenderObserver observer)
{
    if (impl_->started)
        throw EngineError("recordings are asked for before start");
    if (!isDrawing(instance))
        throw EngineError("instance '" + info(instance).name +
                          "' does not draw (its GUI half has no drawing interface)");
    impl_->editorPanel().record(instance, std::move(observer));
}

void Engine::scheduleInput(int64_t frame, EditorInput input)
{
    if (impl_->started && impl_->threaded)
        throw EngineError("in the threaded mode inputs are scheduled before start");
    if (frame < 0)
        throw EngineError("an input needs a time of 0 or later");
    // The range is tested before isDrawing, which needs an existing instance. The message follows
    // the same split: the name if there is one, else the bare number.
    if (input.instance < 0 || input.instance >= instanceCount() || !isDrawing(input.instance))
        throw EngineError("instance '" +
                          (input.instance >= 0 && input.instance < instanceCount()
                               ? info(input.instance).name
                               : std::to_string(input.instance)) +
                          "' does not draw (its GUI half has no drawing interface)");
    // The number comes from the engine's counter, not one of the panel's, because the scheduler
    // compares it with the seq of timed sets: at equal frames, the lower one goes first.
    impl_->editorPanel().schedule(frame, impl_->seq++, std::move(input));
}

void Engine::observeEditor(EditorObserver observer)
{
    impl_->editorPanel().observe(std::move(observer));
}

void Engine::observeEditorSteps(std::function<void(int64_t boundary)> observer)
{
    impl_->editorPanel().observeSteps(std::move(observer));
}

bool Engine::writePng(int instance, const std::string& path, double scale, std::string& error) const
{
    // This scale is the image's own and may differ from the drawing scale; composite copies pixel
    // for pixel only when the two are equal.
    if (!(scale > 0.0) || !std::isfinite(scale))
    {
        error = "the scale must be a positive number";
        return false;
    }
    return impl_->editorPanel().writePng(instance, path, scale, error);
}

bool Engine::encodePng(int instance, double scale, std::string& png, std::string& error) const
{
    if (!(scale > 0.0) || !std::isfinite(scale))
    {
        error = "the scale must be a positive number";
        return false;
    }
    return impl_->editorPanel().encodePng(instance, scale, png, error);
}

int64_t Engine::renders(int instance) const
{
    return impl_->editorPanel().renders(instance);
}

} // namespace qvh
