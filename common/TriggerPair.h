// An editor module that sends on either of two trigger pins (a button on either side of a panel,
// say): each time a host sets one of them true, send() runs, on the editor thread. The two pins
// come after the module's own, so a module declares them with initializeTriggers() last in its
// constructor.
#pragma once

#include "mp_sdk_gui2.h"

namespace qv
{

class TriggerPairGui : public SeGuiInvisibleBase
{
protected:
    void initializeTriggers()
    {
        initializePin(pinTriggerL_, &TriggerPairGui::onSetTrigL);
        initializePin(pinTriggerR_, &TriggerPairGui::onSetTrigR);
    }
    virtual void send() = 0;

private:
    void onSetTrigL()
    {
        if (pinTriggerL_)
            send();
    }
    void onSetTrigR()
    {
        if (pinTriggerR_)
            send();
    }

    MpGuiPin<bool> pinTriggerL_;
    MpGuiPin<bool> pinTriggerR_;
};

} // namespace qv
