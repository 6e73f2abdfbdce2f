// A drawing back end that draws nothing and records every call with its arguments: the device
// context handed to a module's render, its compatible render targets, brushes, path geometries
// (with their figures), bitmaps and text formats, all on the binary interfaces of
// sdk/mp_drawing_api.h. Tests check a module's geometry against it exactly, and a patch can ask
// for a module's renders as JSON lines, one object per call.
//
// Surfaces are numbered: target 0 is the context handed to render, 1, 2, ... the compatible
// render targets in order of creation; a target's bitmap has the target's number. Brushes,
// geometries and text formats have numbers of their own. Numbers keep counting across frames
// of one recorder, so a bitmap a module kept from an earlier frame is recognised when drawn.
// What a module released is forgotten when the calls are next cleared, so the recorder's memory
// follows what the module holds, not the length of the run.
//
// Text is measured without fonts: a line of n code points in a format of size s is n * s / 2
// wide and s + 2 high.
//
// Single-threaded, like the editor. The recorder's objects may outlive it (a module keeps its
// bitmaps); they stay valid, and what they record after the recorder is gone is dropped.
#pragma once

#include "mp_drawing_api.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace qvh
{

struct DrawCall
{
    // "createTarget", "beginDraw", "endDraw", "clear", "line", "drawRect", "fillRect",
    // "drawGeometry", "fillGeometry", "drawBitmap", "text", "pushClip", "popClip".
    std::string op;
    int target = 0;                                 // the surface drawn on
    std::vector<GmpiDrawing_API::MP1_POINT> points; // line: from, to
    std::vector<GmpiDrawing_API::MP1_RECT> rects; // rects: the rectangle; drawBitmap: dest, source
    GmpiDrawing_API::MP1_COLOR color{0, 0, 0, 0}; // clear
    GmpiDrawing_API::MP1_SIZE size{0, 0};         // createTarget
    float strokeWidth = 0.0f;                     // line, drawRect, drawGeometry
    float opacity = 0.0f;                         // drawBitmap
    int32_t mode = 0;                             // drawBitmap: interpolation; text: options
    int brush = -1, geometry = -1, bitmap = -1;   // what was drawn with
    int created = -1;                             // createTarget: the new target's number
    int textFormat = -1;
    std::string text; // UTF-8
};

struct RecordedBrush
{
    bool gradient = false;
    GmpiDrawing_API::MP1_COLOR color{0, 0, 0, 0}; // solid: its colour when it was used last set
    std::vector<GmpiDrawing_API::MP1_GRADIENT_STOP> stops;
    GmpiDrawing_API::MP1_POINT start{0, 0}, end{0, 0};
    float opacity = 1.0f;
};

struct RecordedFigure
{
    GmpiDrawing_API::MP1_POINT start{0, 0};
    int32_t begin = 0;                              // MP1_FIGURE_BEGIN
    std::vector<GmpiDrawing_API::MP1_POINT> points; // AddLine(s) in order
    int32_t end = -1;                               // MP1_FIGURE_END; -1 while not ended
};

struct RecordedGeometry
{
    std::vector<RecordedFigure> figures;
    bool closed = false; // the sink was closed
};

struct RecordedTextFormat
{
    std::string family;
    int32_t weight = 0, style = 0;
    float size = 0.0f;
};

class DrawRecorder
{
public:
    DrawRecorder();
    ~DrawRecorder();
    DrawRecorder(const DrawRecorder&) = delete;
    DrawRecorder& operator=(const DrawRecorder&) = delete;

    // The object to hand to a module's render (it answers SE_IID_DEVICECONTEXT_MPGUI). Owned by
    // the recorder.
    gmpi::IMpUnknown* context() const;

    // With a free sink, path geometries take their figures and record nothing: what is left of
    // a waveform rebuild is the module's own work (for benchmarks).
    void setFreeSink(bool free);
    // A back end out of resources: every Create*, GetBitmap and GetFactory fails (MP_FAIL, null)
    // while the drawing calls are still recorded.
    void setRefuseResources(bool refuse);

    // Forgets the calls recorded so far, and the brushes, geometries and text formats the module
    // has released since (numbers keep counting; brush(), geometry() and textFormat() then answer
    // null for them).
    void clearCalls();
    const std::vector<DrawCall>& calls() const;
    // The calls of one op, in order.
    std::vector<DrawCall> callsOf(const std::string& op) const;

    // Objects by number; null for an unknown number.
    const RecordedBrush* brush(int id) const;
    const RecordedGeometry* geometry(int id) const;
    const RecordedTextFormat* textFormat(int id) const;
    int targetCount() const; // compatible render targets created so far
    // Brushes, geometries and text formats whose records are kept: those the module holds, and
    // those it released since the calls were last cleared.
    size_t objectsKept() const;

    // One JSON object per call, on one line each, with brushes, geometries (their figures) and
    // text formats written out in full. `time` (seconds) is added to each object when >= 0.
    void writeJsonLines(std::ostream& out, double time = -1.0) const;
    std::string toJsonLine(const DrawCall& call, double time = -1.0) const;

    struct Log;

private:
    std::shared_ptr<Log> log_;
    gmpi::IMpUnknown* context_ = nullptr;
};

} // namespace qvh
