// QV_EmptyBlob: on either trigger, sets its blob pin to the empty blob. Like every pin
// assignment, that sends only when the pin held something else: a second trigger in a row sends
// nothing. Editor thread only.
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

class QV_EmptyBlob : public SeGuiInvisibleBase
{
    MpGuiPin<MpBlob> pinBlob; // out
    MpGuiPin<bool> pinTriggerL;
    MpGuiPin<bool> pinTriggerR;

public:
    QV_EmptyBlob()
    {
        initializePin(pinBlob);
        initializePin(pinTriggerL, &QV_EmptyBlob::onSetTrigL);
        initializePin(pinTriggerR, &QV_EmptyBlob::onSetTrigR);
    }

    void onSetTrigL()
    {
        if (pinTriggerL)
            sendEmptyBlob();
    }

    void onSetTrigR()
    {
        if (pinTriggerR)
            sendEmptyBlob();
    }

    void sendEmptyBlob() { pinBlob = MpBlob(); }
};

namespace
{
auto r = gmpi::Register<QV_EmptyBlob>::withId(L"QV_EmptyBlob");
}
