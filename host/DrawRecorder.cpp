/*
 * Implements the drawing interfaces with objects that paint nothing and write down what they are
 * asked to do. All objects of a recorder share one Log. Creating a brush, geometry or text format
 * puts a record in a numbered table, and a drawing call on the context or a compatible target
 * appends a DrawCall that names such records by number. toJsonLine resolves the numbers later, so
 * records have to outlive the calls: clearCalls drops the calls first, then the records whose
 * objects are gone. Two switches in the Log make creation fail or make new sinks record nothing.
 */
#include "DrawRecorder.h"

#include "mp_sdk_string.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <ostream>

namespace qvh
{

using namespace GmpiDrawing_API;

// Held through shared_ptr by the recorder and by its objects, so that a brush released after the
// recorder is gone still has a table to report to.
struct DrawRecorder::Log
{
    // Recorded objects by number. An object the module has released is kept until the calls that
    // may name it are cleared (each render starts so), then forgotten: a module that makes a new
    // geometry every frame costs the recorder the geometries of one frame, not of the whole run.
    template <class T> struct Table
    {
        std::map<int, T> live;
        std::vector<int> released;
        // Only counts up: a number is not given out again after its record is erased, so an old
        // number finds nothing instead of a newer record.
        int next = 0;

        int add(T value)
        {
            live.emplace(next, std::move(value));
            return next++;
        }
        // Null for a number that was not given out or has been forgotten, -1 included. The map
        // leaves its entries in place while others are added, so the pointer holds until
        // forgetReleased erases that record.
        T* find(int id)
        {
            auto it = live.find(id);
            return it == live.end() ? nullptr : &it->second;
        }
        void forgetReleased()
        {
            for (int id : released)
                live.erase(id);
            released.clear();
        }
    };

    std::vector<DrawCall> calls;
    Table<RecordedBrush> brushes;
    Table<RecordedGeometry> geometries;
    Table<RecordedTextFormat> formats;
    int targets = 0; // compatible render targets so far; the context is 0
    // Copied into a sink when it is opened; a change does not reach sinks already open.
    bool freeSink = false;
    bool refuse = false;
    // A plain pointer: a counted one held by the log would form a cycle, since the factory itself
    // holds the log.
    IMpFactory* factory = nullptr; // owned by the recorder's context

    // The reference points into the vector and is good until the next add, so a caller fills in
    // its call before recording another.
    DrawCall& add(const char* op, int target)
    {
        calls.emplace_back();
        calls.back().op = op;
        calls.back().target = target;
        return calls.back();
    }
};

namespace
{

// Asked of an object passed back into a call: is it one of ours, and which.
// {4B0E6C3D-7A21-4F98-B5D4-3E6F7A8B9C0D}
constexpr gmpi::MpGuid kRecorderObject = {
    0x4B0E6C3D, 0x7A21, 0x4F98, {0xB5, 0xD4, 0x3E, 0x6F, 0x7A, 0x8B, 0x9C, 0x0D}};

struct Recorded
{
    virtual ~Recorded() = default;
    int id = -1;
};

// Reference counting, the interface ids an object answers, and the private id.
template <class I> class Object : public I, public Recorded
{
public:
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        if (!out)
            return gmpi::MP_NOSUPPORT;
        *out = nullptr;
        // Unlike the interfaces below, this id hands out the object without adding a reference;
        // idOf therefore has nothing to release.
        if (iid == kRecorderObject)
        {
            *out = static_cast<Recorded*>(this);
            return gmpi::MP_OK;
        }
        if (iid == gmpi::MP_IID_UNKNOWN || answers(iid))
        {
            *out = static_cast<I*>(this);
            addRef();
            return gmpi::MP_OK;
        }
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override
    {
        const int32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    std::shared_ptr<DrawRecorder::Log> log;

protected:
    virtual bool answers(const gmpi::MpGuid&) const { return false; }

private:
    // Starts at 1: the creator's reference, which the Create* calls, Open and GetBitmap pass on to
    // the caller without a further addRef.
    std::atomic<int32_t> refs_{1};
};

// Fails while creation is refused, and also once the recorder is destroyed, because its destructor
// sets log.factory to null. Success adds a reference that the caller has to release.
gmpi::ReturnCode factoryOf(const DrawRecorder::Log& log, IMpFactory** out)
{
    if (!out)
        return gmpi::MP_FAIL;
    *out = log.refuse ? nullptr : log.factory;
    if (!*out)
        return gmpi::MP_FAIL;
    (*out)->addRef();
    return gmpi::MP_OK;
}

// The number of one of these objects, or -1 for a null or foreign one. Each table numbers from 0
// by itself, so a brush and a geometry can both be 0; the DrawCall field that holds the number
// tells which table it belongs to.
int idOf(gmpi::IMpUnknown* object)
{
    void* p = nullptr;
    if (object && object->queryInterface(kRecorderObject, &p) == gmpi::MP_OK && p)
        return static_cast<Recorded*>(p)->id;
    return -1;
}

class SolidBrush final : public Object<IMpSolidColorBrush>
{
public:
    // Reports the number only; the record stays, because calls already recorded may still name it.
    ~SolidBrush() override { log->brushes.released.push_back(id); }
    gmpi::ReturnCode GetFactory(IMpFactory** out) override { return factoryOf(*log, out); }
    // Changes the record, not the calls: a call holds the brush's number, and the colour is looked
    // up when the call is written out. The record exists as long as the brush does, since only the
    // destructor marks it for removal; hence no null test.
    void SetColor(const MP1_COLOR* color) override
    {
        if (color)
            log->brushes.find(id)->color = *color;
    }
    MP1_COLOR GetColor() override { return log->brushes.find(id)->color; }
};

class GradientBrush final : public Object<IMpLinearGradientBrush>
{
public:
    ~GradientBrush() override { log->brushes.released.push_back(id); }
    gmpi::ReturnCode GetFactory(IMpFactory** out) override { return factoryOf(*log, out); }
};

class Sink final : public Object<IMpGeometrySink>
{
public:
    // The sink holds its geometry, so that what it records has a place while it is open.
    explicit Sink(gmpi::IMpUnknown* geometry) : geometry_(geometry) { geometry_->addRef(); }
    ~Sink() override { geometry_->release(); }
    // Can dereference without a test: the sink's reference keeps the geometry from being
    // destroyed, so its number is not yet in `released` and forgetReleased leaves the record
    // alone.
    RecordedGeometry& g() { return *log->geometries.find(id); }
    void BeginFigure(MP1_POINT startPoint, int32_t figureBegin) override
    {
        if (free || closed)
            return;
        // The end stays -1 until EndFigure, which lets the JSON show a figure that was not ended
        // as "none".
        g().figures.push_back(RecordedFigure{startPoint, figureBegin, {}, -1});
    }
    void AddLine(MP1_POINT point) override
    {
        if (free || closed || g().figures.empty())
            return;
        g().figures.back().points.push_back(point);
    }
    void AddLines(const MP1_POINT* points, uint32_t count) override
    {
        for (uint32_t i = 0; points && i < count; ++i)
            AddLine(points[i]);
    }
    void EndFigure(int32_t figureEnd) override
    {
        if (free || closed || g().figures.empty())
            return;
        g().figures.back().end = figureEnd;
    }
    // A sink opened with freeSink set does not mark the geometry closed, yet it too ignores
    // further input and reports success.
    gmpi::ReturnCode Close() override
    {
        if (!free)
            g().closed = true;
        closed = true;
        return gmpi::MP_OK;
    }
    bool free = false;
    bool closed = false;

private:
    gmpi::IMpUnknown* geometry_;
};

class Geometry final : public Object<IMpPathGeometry>
{
public:
    ~Geometry() override { log->geometries.released.push_back(id); }
    gmpi::ReturnCode GetFactory(IMpFactory** out) override { return factoryOf(*log, out); }
    gmpi::ReturnCode Open(IMpGeometrySink** out) override
    {
        if (!out)
            return gmpi::MP_FAIL;
        *out = nullptr;
        // One Open per geometry: a second fails even after the first sink was closed.
        if (opened)
            return gmpi::MP_FAIL;
        opened = true;
        auto* s = new Sink(this);
        s->log = log;
        s->id = id;
        s->free = log->freeSink;
        *out = s;
        return gmpi::MP_OK;
    }

private:
    bool opened = false;
};

class TextFormat final : public Object<IMpTextFormat>
{
public:
    ~TextFormat() override { log->formats.released.push_back(id); }
    gmpi::ReturnCode GetFactory(IMpFactory** out) override { return factoryOf(*log, out); }
    // An invented measure that needs no font: half the font size per character, and 2 more than
    // the size in height. "Gain" at size 12 gives 4 * 12 * 0.5 = 24 wide and 14 high. Wide
    // characters are counted after decoding the UTF-8, not bytes; `s` need not end in a zero, as
    // `size` gives its length in bytes.
    gmpi::ReturnCode GetTextExtentU(const char* s, int32_t size, MP1_SIZE* out) override
    {
        if (!out)
            return gmpi::MP_FAIL;
        const std::string text(s && size > 0 ? std::string(s, static_cast<size_t>(size)) : "");
        const float fontSize = log->formats.find(id)->size;
        out->width = static_cast<float>(gmpi::Utf8ToWstring(text).size()) * fontSize * 0.5f;
        out->height = fontSize + 2.0f;
        return gmpi::MP_OK;
    }
};

// Has no table: its number is that of the render target it came from, so a drawBitmap call tells
// which target's picture is drawn.
class Bitmap final : public Object<IMpBitmap>
{
public:
    gmpi::ReturnCode GetFactory(IMpFactory** out) override { return factoryOf(*log, out); }
    gmpi::ReturnCode GetSizeF(MP1_SIZE* out) override
    {
        if (!out)
            return gmpi::MP_FAIL;
        *out = size;
        return gmpi::MP_OK;
    }
    MP1_SIZE size{0, 0};
};

class Factory final : public Object<IMpFactory>
{
public:
    gmpi::ReturnCode CreatePathGeometry(IMpPathGeometry** out) override
    {
        if (!out)
            return gmpi::MP_FAIL;
        *out = nullptr;
        if (log->refuse)
            return gmpi::MP_FAIL;
        auto* g = new Geometry();
        g->log = log;
        g->id = log->geometries.add(RecordedGeometry{});
        *out = g;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode CreateTextFormat(const char* family, int32_t weight, int32_t style, float size,
                                      IMpTextFormat** out) override
    {
        if (!out)
            return gmpi::MP_FAIL;
        *out = nullptr;
        if (log->refuse)
            return gmpi::MP_FAIL;
        auto* f = new TextFormat();
        f->log = log;
        f->id = log->formats.add(RecordedTextFormat{family ? family : "", weight, style, size});
        *out = f;
        return gmpi::MP_OK;
    }

protected:
    bool answers(const gmpi::MpGuid& iid) const override { return iid == SE_IID_FACTORY_MPGUI; }
};

// The context handed to render (number 0) and every compatible render target.
class Context final : public Object<IMpBitmapRenderTarget>
{
public:
    gmpi::ReturnCode GetFactory(IMpFactory** out) override { return factoryOf(*log, out); }

    gmpi::ReturnCode CreateSolidColorBrush(const MP1_COLOR* color,
                                           IMpSolidColorBrush** out) override
    {
        if (!out || !color)
            return gmpi::MP_FAIL;
        *out = nullptr;
        if (log->refuse)
            return gmpi::MP_FAIL;
        auto* b = new SolidBrush();
        b->log = log;
        RecordedBrush r;
        r.color = *color;
        b->id = log->brushes.add(r);
        *out = b;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode CreateLinearGradientBrush(const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES* props,
                                               const MP1_GRADIENT_STOP* stops, uint32_t count,
                                               float opacity, IMpLinearGradientBrush** out) override
    {
        // A null stop array is accepted only together with a count of 0, which records a gradient
        // with no stops.
        if (!out || !props || (count > 0 && !stops))
            return gmpi::MP_FAIL;
        *out = nullptr;
        if (log->refuse)
            return gmpi::MP_FAIL;
        auto* b = new GradientBrush();
        b->log = log;
        RecordedBrush r;
        r.gradient = true;
        r.stops.assign(stops, stops + count);
        r.start = props->startPoint;
        r.end = props->endPoint;
        r.opacity = opacity;
        b->id = log->brushes.add(std::move(r));
        *out = b;
        return gmpi::MP_OK;
    }

    void DrawLine(MP1_POINT p0, MP1_POINT p1, IMpBrush* brush, float strokeWidth) override
    {
        // toJsonLine reads points[0] and points[1] without a test, so a line has to carry both.
        DrawCall& c = log->add("line", id);
        c.points = {p0, p1};
        c.brush = idOf(brush);
        c.strokeWidth = strokeWidth;
    }
    void DrawRectangle(const MP1_RECT* rect, IMpBrush* brush, float strokeWidth) override
    {
        DrawCall& c = log->add("drawRect", id);
        if (rect)
            c.rects = {*rect};
        c.brush = idOf(brush);
        c.strokeWidth = strokeWidth;
    }
    void FillRectangle(const MP1_RECT* rect, IMpBrush* brush) override
    {
        DrawCall& c = log->add("fillRect", id);
        if (rect)
            c.rects = {*rect};
        c.brush = idOf(brush);
    }
    void DrawGeometry(IMpPathGeometry* geometry, IMpBrush* brush, float strokeWidth) override
    {
        DrawCall& c = log->add("drawGeometry", id);
        c.geometry = idOf(geometry);
        c.brush = idOf(brush);
        c.strokeWidth = strokeWidth;
    }
    void FillGeometry(IMpPathGeometry* geometry, IMpBrush* brush) override
    {
        DrawCall& c = log->add("fillGeometry", id);
        c.geometry = idOf(geometry);
        c.brush = idOf(brush);
    }
    void DrawBitmap(IMpBitmap* bitmap, const MP1_RECT* dest, float opacity,
                    int32_t interpolationMode, const MP1_RECT* source) override
    {
        DrawCall& c = log->add("drawBitmap", id);
        c.bitmap = idOf(bitmap);
        // Both slots are filled in a fixed order, destination then source, with zeros for a null
        // one: toJsonLine reads them by position.
        c.rects = {dest ? *dest : MP1_RECT{0, 0, 0, 0}, source ? *source : MP1_RECT{0, 0, 0, 0}};
        c.opacity = opacity;
        c.mode = interpolationMode;
    }
    void DrawTextU(const char* s, int32_t size, IMpTextFormat* format, const MP1_RECT* rect,
                   IMpBrush* brush, int32_t options) override
    {
        DrawCall& c = log->add("text", id);
        if (s && size > 0)
            c.text.assign(s, static_cast<size_t>(size));
        c.textFormat = idOf(format);
        if (rect)
            c.rects = {*rect};
        c.brush = idOf(brush);
        c.mode = options;
    }
    void Clear(const MP1_COLOR* color) override
    {
        DrawCall& c = log->add("clear", id);
        if (color)
            c.color = *color;
    }
    void BeginDraw() override { log->add("beginDraw", id); }
    gmpi::ReturnCode EndDraw() override
    {
        log->add("endDraw", id);
        return gmpi::MP_OK;
    }
    void PushAxisAlignedClip(const MP1_RECT* rect) override
    {
        DrawCall& c = log->add("pushClip", id);
        if (rect)
            c.rects = {*rect};
    }
    void PopAxisAlignedClip() override { log->add("popClip", id); }
    gmpi::ReturnCode CreateCompatibleRenderTarget(const MP1_SIZE* size,
                                                  IMpBitmapRenderTarget** out) override
    {
        if (!out || !size)
            return gmpi::MP_FAIL;
        *out = nullptr;
        if (log->refuse)
            return gmpi::MP_FAIL;
        auto* t = new Context();
        t->log = log;
        // Counted up before use: the first target is 1, as 0 is the context.
        t->id = ++log->targets;
        t->surfaceSize = *size;
        // Recorded against the target that was asked, with the new number in `created`, so nested
        // targets can be followed.
        DrawCall& c = log->add("createTarget", id);
        c.size = *size;
        c.created = t->id;
        *out = t;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode GetBitmap(IMpBitmap** out) override
    {
        if (!out)
            return gmpi::MP_FAIL;
        *out = nullptr;
        // The context handed to render has no bitmap to give. This is tested before the refusal,
        // so it answers MP_NOSUPPORT either way.
        if (id == 0)
            return gmpi::MP_NOSUPPORT;
        if (log->refuse)
            return gmpi::MP_FAIL;
        auto* b = new Bitmap();
        b->log = log;
        b->id = id;
        b->size = surfaceSize;
        *out = b;
        return gmpi::MP_OK;
    }

    MP1_SIZE surfaceSize{0, 0};

protected:
    bool answers(const gmpi::MpGuid& iid) const override
    {
        // Only compatible targets answer the render target id, though the context is of the same
        // class.
        return iid == SE_IID_DEVICECONTEXT_MPGUI ||
               (id != 0 && iid == SE_IID_BITMAP_RENDERTARGET_MPGUI);
    }
};

nlohmann::json jsonOf(const MP1_POINT& p)
{
    return nlohmann::json::array({p.x, p.y});
}
nlohmann::json jsonOf(const MP1_RECT& r)
{
    return nlohmann::json::array({r.left, r.top, r.right, r.bottom});
}
nlohmann::json jsonOf(const MP1_COLOR& c)
{
    return nlohmann::json::array({c.r, c.g, c.b, c.a});
}

} // namespace

DrawRecorder::DrawRecorder() : log_(std::make_shared<Log>())
{
    auto* f = new Factory();
    f->log = log_;
    log_->factory = f;
    auto* c = new Context();
    c->log = log_;
    c->id = 0;
    context_ = static_cast<IMpDeviceContext*>(c);
}

DrawRecorder::~DrawRecorder()
{
    context_->release();
    // Objects a module still holds keep the log; they must not hand out the factory any more.
    IMpFactory* f = log_->factory;
    // Cleared before the release below, so that factoryOf fails for objects that outlive the
    // recorder instead of reaching a factory that may be deleted.
    log_->factory = nullptr;
    f->release();
}

gmpi::IMpUnknown* DrawRecorder::context() const
{
    return context_;
}

void DrawRecorder::setFreeSink(bool free)
{
    log_->freeSink = free;
}

void DrawRecorder::setRefuseResources(bool refuse)
{
    log_->refuse = refuse;
}

// Calls go before the records they name. Pointers obtained from brush, geometry or textFormat end
// here if their object has been released; records of objects still held stay under the same
// numbers.
void DrawRecorder::clearCalls()
{
    log_->calls.clear();
    log_->brushes.forgetReleased();
    log_->geometries.forgetReleased();
    log_->formats.forgetReleased();
}

// Counts released objects too until clearCalls drops them; targets and bitmaps have no table and
// are not counted.
size_t DrawRecorder::objectsKept() const
{
    return log_->brushes.live.size() + log_->geometries.live.size() + log_->formats.live.size();
}

// The live list itself: later recording adds to it and clearCalls empties it, whereas callsOf
// returns copies.
const std::vector<DrawCall>& DrawRecorder::calls() const
{
    return log_->calls;
}

std::vector<DrawCall> DrawRecorder::callsOf(const std::string& op) const
{
    std::vector<DrawCall> out;
    for (const auto& c : log_->calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

const RecordedBrush* DrawRecorder::brush(int id) const
{
    return log_->brushes.find(id);
}

const RecordedGeometry* DrawRecorder::geometry(int id) const
{
    return log_->geometries.find(id);
}

const RecordedTextFormat* DrawRecorder::textFormat(int id) const
{
    return log_->formats.find(id);
}

int DrawRecorder::targetCount() const
{
    return log_->targets;
}

// Writes the fields that go with the operation, then whatever the call's numbers resolve to. A
// brush, geometry or format that is not found leaves its key out. The library sorts keys by name,
// so the order of the assignments does not show.
std::string DrawRecorder::toJsonLine(const DrawCall& c, double time) const
{
    nlohmann::json j;
    // A negative time means none: the key is left out.
    if (time >= 0.0)
        j["time"] = time;
    j["op"] = c.op;
    j["target"] = c.target;
    if (c.op == "createTarget")
    {
        j["size"] = nlohmann::json::array({c.size.width, c.size.height});
        j["created"] = c.created;
    }
    if (c.op == "clear")
        j["color"] = jsonOf(c.color);
    if (c.op == "line")
    {
        j["from"] = jsonOf(c.points[0]);
        j["to"] = jsonOf(c.points[1]);
    }
    if (c.op == "drawBitmap")
    {
        j["bitmap"] = c.bitmap;
        j["dest"] = jsonOf(c.rects[0]);
        j["source"] = jsonOf(c.rects[1]);
        j["opacity"] = c.opacity;
        j["interpolation"] = c.mode;
    }
    else if (!c.rects.empty())
        j["rect"] = jsonOf(c.rects[0]);
    if (c.op == "line" || c.op == "drawRect" || c.op == "drawGeometry")
        j["strokeWidth"] = c.strokeWidth;
    if (c.op == "text")
    {
        j["text"] = c.text;
        j["options"] = c.mode;
        if (const RecordedTextFormat* f = textFormat(c.textFormat))
            j["font"] = {{"family", f->family},
                         {"weight", f->weight},
                         {"style", f->style},
                         {"size", f->size}};
    }
    if (const RecordedBrush* b = brush(c.brush))
    {
        if (b->gradient)
        {
            nlohmann::json stops = nlohmann::json::array();
            for (const auto& s : b->stops)
                stops.push_back({{"position", s.position}, {"color", jsonOf(s.color)}});
            j["brush"] = {{"gradient",
                           {{"from", jsonOf(b->start)},
                            {"to", jsonOf(b->end)},
                            {"stops", stops},
                            {"opacity", b->opacity}}}};
        }
        else
            j["brush"] = {{"solid", jsonOf(b->color)}};
    }
    if (const RecordedGeometry* g = geometry(c.geometry))
    {
        nlohmann::json figures = nlohmann::json::array();
        for (const auto& f : g->figures)
        {
            nlohmann::json points = nlohmann::json::array();
            for (const auto& p : f.points)
                points.push_back(jsonOf(p));
            // Any begin other than filled is written as hollow; an end that is neither closed nor
            // open, such as the initial -1, as none.
            figures.push_back({{"begin", f.begin == MP1_FIGURE_BEGIN_FILLED ? "filled" : "hollow"},
                               {"start", jsonOf(f.start)},
                               {"lines", points},
                               {"end", f.end == MP1_FIGURE_END_CLOSED ? "closed"
                                       : f.end == MP1_FIGURE_END_OPEN ? "open"
                                                                      : "none"}});
        }
        j["geometry"] = c.geometry;
        j["figures"] = figures;
    }
    // Without an indent argument, dump puts everything on one line and escapes line breaks in
    // text, which keeps writeJsonLines at one call per line.
    return j.dump();
}

void DrawRecorder::writeJsonLines(std::ostream& out, double time) const
{
    for (const auto& c : log_->calls)
        out << toJsonLine(c, time) << '\n';
}

} // namespace qvh
