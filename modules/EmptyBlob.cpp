// QV_EmptyBlob: on either trigger, sets its blob pin to the empty blob. Like every pin
// assignment, that sends only when the pin held something else: a second trigger in a row sends
// nothing. Editor thread only.
#include "TriggerPair.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

class QV_EmptyBlob : public qv::TriggerPairGui
{
    MpGuiPin<MpBlob> pinBlob; // out
    // pins 1 and 2: the triggers

public:
    QV_EmptyBlob()
    {
        initializePin(pinBlob);
        initializeTriggers();
    }

    void send() override { pinBlob = MpBlob(); }
};

namespace
{
auto r = gmpi::Register<QV_EmptyBlob>::withId(L"QV_EmptyBlob");
}
