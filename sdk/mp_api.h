// The binary plug-in interfaces between a host and the bundle.
//
// Everything here is plain data and pure virtual interfaces: fixed-width integers, raw pointers,
// no standard-library types and no exceptions across. Every interface starts with the three
// IMpUnknown slots, so a client written in C sees a table of function pointers in declaration
// order. Identifiers are 32-bit wchar_t strings; results are int32 (0 ok, -1 fail, -2 no support).
//
// Threads: [audio] is the host's audio thread, [editor] the editor (GUI) thread, [any] either.
#pragma once

#include <cstdint>
#include <cstring>

namespace gmpi
{

using ReturnCode = int32_t;
enum : int32_t
{
    MP_OK = 0,
    MP_FAIL = -1,
    MP_NOSUPPORT = -2,
};

struct MpGuid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16, "interface ids are 16 bytes");

inline bool operator==(const MpGuid& a, const MpGuid& b)
{
    return std::memcmp(&a, &b, sizeof(MpGuid)) == 0;
}
inline bool operator!=(const MpGuid& a, const MpGuid& b)
{
    return !(a == b);
}

// Registration types of the factory.
enum : int32_t
{
    MP_SUB_TYPE_AUDIO = 0,
    MP_SUB_TYPE_GUI2 = 2,
};

enum PinDirection : int32_t
{
    MP_IN = 0,
    MP_OUT = 1,
};

// Wire format of a pin value of each type (little-endian, as in memory):
// enum/int32: 4 bytes; float32: 4; float64: 8; bool: 1 (non-zero is true); text: the characters
// as 32-bit wchar_t without terminator; blob: the bytes; audio: no value, only streaming events.
enum PinDatatype : int32_t
{
    MP_ENUM = 0,
    MP_STRING = 1,
    MP_MIDI = 2,
    MP_FLOAT64 = 3,
    MP_BOOL = 4,
    MP_AUDIO = 5,
    MP_FLOAT32 = 6,
    MP_INT32 = 8,
    MP_INT64 = 9,
    MP_BLOB = 10,
};

enum EventType : int32_t
{
    EVENT_PIN_SET = 100, // parm1 pin, parm2 byte length, value in parm3 (<= 4 bytes) or extraData
    EVENT_PIN_STREAMING_START = 101, // parm1 pin: the audio input now changes from frame to frame
    EVENT_PIN_STREAMING_STOP = 102, // parm1 pin: the audio input holds its value from this frame on
};

// One event of a block. timeDelta is the frame within the block (0 .. frames-1); a block's events
// come sorted by time. A value longer than 4 bytes lives in extraData, owned by the host and
// valid only during the process call that carries the event.
struct MpEvent
{
    int32_t timeDelta;
    int32_t eventType;
    int32_t parm1;
    int32_t parm2;
    int32_t parm3;
    int32_t parm4;
    const char* extraData;
};

class IMpUnknown
{
public:
    virtual ReturnCode queryInterface(const MpGuid& iid, void** returnInterface) = 0; // [any]
    virtual int32_t addRef() = 0;                                                     // [any]
    virtual int32_t release() = 0;                                                    // [any]
};

// {00000000-0000-C000-0000-000000000046}
constexpr MpGuid MP_IID_UNKNOWN = {
    0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {9A7904B7-7F7F-4D61-B558-C1A6695BB638}
constexpr MpGuid MP_IID_FACTORY = {
    0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
// {91C3D2EE-C701-4F35-91A6-094DC7E05976}
constexpr MpGuid MP_IID_FACTORY2 = {
    0x91C3D2EE, 0xC701, 0x4F35, {0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}};

// The bundle's factory. Identifiers are compared exactly (case-sensitive).
class IMpFactory : public IMpUnknown
{
public:
    // [editor] Creates the instance registered under (subType, uniqueId); if it supports
    // IMpLegacyInitialization its setHost receives `host`. 0, -2 unregistered, -1 construction
    // threw.
    virtual ReturnCode createInstance(const wchar_t* uniqueId, int32_t subType, IMpUnknown* host,
                                      void** returnInterface) = 0;
    // [any] Version number and the compiler text, at most maxChars characters including the
    // terminator.
    virtual ReturnCode getSdkInformation(int32_t* returnSdkVersion, int32_t maxChars,
                                         wchar_t* returnCompilerInformation) = 0;
};

class IMpFactory2 : public IMpFactory
{
public:
    // [editor] As createInstance, without setHost.
    virtual ReturnCode createInstance2(const wchar_t* uniqueId, int32_t subType,
                                       void** returnInterface) = 0;
};

// {1E2A7F3C-5B1D-4C7A-9E55-3A0C6B8D2F41}
constexpr MpGuid MP_IID_LEGACY_INITIALIZATION = {
    0x1E2A7F3C, 0x5B1D, 0x4C7A, {0x9E, 0x55, 0x3A, 0x0C, 0x6B, 0x8D, 0x2F, 0x41}};

class IMpLegacyInitialization : public IMpUnknown
{
public:
    virtual ReturnCode setHost(IMpUnknown* host) = 0; // [editor] before open
};

// {6C0F9B22-8D4E-4F61-A3B7-51E2D9C04A18}
constexpr MpGuid MP_IID_PIN_ITERATOR = {
    0x6C0F9B22, 0x8D4E, 0x4F61, {0xA3, 0xB7, 0x51, 0xE2, 0xD9, 0xC0, 0x4A, 0x18}};

// The pins that the host's description declares for an instance, channel pins expanded.
class IMpPinIterator : public IMpUnknown
{
public:
    virtual ReturnCode getCount(int32_t* returnCount) = 0;
    virtual ReturnCode first() = 0;
    virtual ReturnCode next() = 0; // MP_FAIL past the last pin
    virtual ReturnCode getPinId(int32_t* returnValue) = 0;
    virtual ReturnCode getPinDirection(int32_t* returnValue) = 0;
    virtual ReturnCode getPinDatatype(int32_t* returnValue) = 0;
};

// {0E5A7C31-94B2-4D6F-B81A-C3F27D650E94}
constexpr MpGuid MP_IID_PIN_DECLARATIONS = {
    0x0E5A7C31, 0x94B2, 0x4D6F, {0xB8, 0x1A, 0xC3, 0xF2, 0x7D, 0x65, 0x0E, 0x94}};

// Flags of a declared pin (IMpPinDeclarations::getPin).
enum PinDeclarationFlags : int32_t
{
    MP_PIN_DECLARED_IN = 1,  // a DSP input, or a GUI pin whose changes the module handles
    MP_PIN_DECLARED_OUT = 2, // a DSP output (GUI pins declare no direction of their own)
};

// The pins an instance has declared, so that a host can check its description of the module
// against them: a snapshot taken when queried (a DSP half after open, once its channel pins
// exist). [the thread that owns the instance]
class IMpPinDeclarations : public IMpUnknown
{
public:
    // One past the highest declared pin id.
    virtual ReturnCode getCount(int32_t* returnCount) = 0;
    // MP_FAIL for an id no pin was declared with.
    virtual ReturnCode getPin(int32_t pinId, int32_t* returnDatatype, int32_t* returnFlags) = 0;
};

// {B3D85E10-27A4-4B9C-8F03-6E1A95C7D2B4}
constexpr MpGuid MP_IID_AUDIO_PLUGIN = {
    0xB3D85E10, 0x27A4, 0x4B9C, {0x8F, 0x03, 0x6E, 0x1A, 0x95, 0xC7, 0xD2, 0xB4}};

// The DSP half of a module.
class IMpAudioPlugin : public IMpUnknown
{
public:
    virtual ReturnCode open() = 0; // [audio] once, after setHost
    virtual ReturnCode setBuffer(int32_t pinId,
                                 float* buffer) = 0; // [audio] audio pins, before process
    // [audio] One host block of `count` frames with its events sorted by time. The first call is
    // graph start: the module sends every output's first value at frame 0.
    virtual ReturnCode process(int32_t count, int32_t eventCount, const MpEvent* events) = 0;
    virtual ReturnCode receiveMessageFromGui(int32_t id, int32_t size,
                                             const void* messageData) = 0; // [audio]
};

// {4F7E2C91-A0B3-4D58-B6E2-0C91F3A7D865}
constexpr MpGuid MP_IID_AUDIO_HOST = {
    0x4F7E2C91, 0xA0B3, 0x4D58, {0xB6, 0xE2, 0x0C, 0x91, 0xF3, 0xA7, 0xD8, 0x65}};

// What the host offers a DSP half. Every call is [audio], from inside process or open.
class IMpAudioHost : public IMpUnknown
{
public:
    // Sends an output value at a frame of the current block; the host copies the bytes before
    // returning.
    virtual ReturnCode setPin(int32_t blockRelativeTimestamp, int32_t pinId, int32_t size,
                              const void* data) = 0;
    // An audio output starts changing (1) or holds its last sample from this frame on (0).
    virtual ReturnCode setPinStreaming(int32_t blockRelativeTimestamp, int32_t pinId,
                                       int32_t isStreaming) = 0;
    // The module has flushed its settled outputs: do not call process again until an event arrives.
    virtual ReturnCode sleep() = 0;
    virtual ReturnCode getBlockSize(int32_t* returnBlockSize) = 0;
    virtual ReturnCode getSampleRate(float* returnSampleRate) = 0;
    virtual ReturnCode createPinIterator(IMpPinIterator** returnIterator) = 0; // caller releases
    virtual ReturnCode sendMessageToGui(int32_t id, int32_t size, const void* messageData) = 0;
    // Finds a file by its short name; writes at most maxChars characters including the
    // terminator, the empty text when nothing is found.
    virtual ReturnCode resolveFilename(const wchar_t* shortFilename, int32_t maxChars,
                                       wchar_t* returnFullFilename) = 0;
};

// {D0A4613E-9C5B-47F2-8E1D-27B6C3F95A0E}
constexpr MpGuid MP_IID_GUI_PLUGIN = {
    0xD0A4613E, 0x9C5B, 0x47F2, {0x8E, 0x1D, 0x27, 0xB6, 0xC3, 0xF9, 0x5A, 0x0E}};

// The GUI half of a module. Every call is [editor].
class IMpGuiPlugin : public IMpUnknown
{
public:
    virtual ReturnCode setHost(IMpUnknown* host) = 0;
    virtual ReturnCode initialize() = 0;
    // The host sets a pin's value (copying nothing the module must keep), then notifies it.
    virtual ReturnCode setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) = 0;
    virtual ReturnCode notifyPin(int32_t pinId, int32_t voice) = 0;
    virtual ReturnCode receiveMessageFromAudio(int32_t id, int32_t size,
                                               const void* messageData) = 0;
};

// Called back by the host's editor-thread timer service. Non-zero keeps the timer running.
class IMpTimerClient
{
public:
    virtual int32_t onTimer() = 0; // [editor]
};

// {7A19C5E4-3F60-4B8D-A2C7-9D05E81B46F3}
constexpr MpGuid MP_IID_GUI_HOST = {
    0x7A19C5E4, 0x3F60, 0x4B8D, {0xA2, 0xC7, 0x9D, 0x05, 0xE8, 0x1B, 0x46, 0xF3}};

// What the host offers a GUI half. Every call is [editor].
class IMpGuiHost : public IMpUnknown
{
public:
    // Sends a value to every connected pin; the host copies the bytes and may call back into the
    // sender before returning.
    virtual ReturnCode pinTransmit(int32_t pinId, int32_t size, const void* data,
                                   int32_t voice) = 0;
    virtual ReturnCode sendMessageToAudio(int32_t id, int32_t size, const void* messageData) = 0;
    virtual ReturnCode resolveFilename(const wchar_t* shortFilename, int32_t maxChars,
                                       wchar_t* returnFullFilename) = 0;
    // Repeats client->onTimer every periodMilliseconds until it returns 0 or stopTimer is called.
    virtual ReturnCode startTimer(IMpTimerClient* client, int32_t periodMilliseconds) = 0;
    virtual ReturnCode stopTimer(IMpTimerClient* client) = 0;
};

} // namespace gmpi

// The bundle's one exported symbol: stores the factory's IMpUnknown in *returnInterface.
extern "C" gmpi::ReturnCode MP_GetFactory(void** returnInterface);
