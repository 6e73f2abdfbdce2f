/*
 * Turns host pin events into samples a module can read, and modules' floats into blob updates. The
 * copying pins share one helper that applies the empty-sample rule, while the raw input pin only
 * notes where the bytes lie. For both input pins, preProcessEvent has to run before the module
 * looks at the pin and postProcessEvent after it, because that pair raises and drops `updated`.
 */
#include "SamplePins.h"

#include <cstring>

namespace qv
{

namespace
{
// Copies a valid sample into `value`, reusing its storage; any other length empties it. When
// memory cannot be had the value is left empty: nothing is thrown into the host.
bool assignSample(std::vector<float>& value, int32_t size, const void* data)
{
    const int n = sampleCount(size);
    // A blob of 4 or 6 bytes gives n = 0 and ends here; one of 8 bytes gives two floats.
    if (n == 0 || !data)
    {
        value.clear();
        return false;
    }
    try
    {
        value.resize(static_cast<size_t>(n));
    }
    catch (...)
    {
        value.clear();
        return false;
    }
    std::memcpy(value.data(), data, static_cast<size_t>(n) * sizeof(float));
    return true;
}
} // namespace

void SampleInPin::preProcessEvent(const gmpi::MpEvent* e)
{
    if (e->eventType != gmpi::EVENT_PIN_SET)
        return;
    updated = true;
    assignSample(value, e->parm2, gmpi_sdk::eventData(e));
}

void SampleInPin::postProcessEvent(const gmpi::MpEvent* e)
{
    // Only the flag is dropped: the samples stay readable until the next pin event.
    if (e->eventType == gmpi::EVENT_PIN_SET)
        updated = false;
}

void SampleOutPin::sendFirstUpdate()
{
    send(nullptr, 0, 0);
}

void SampleOutPin::send(const float* values, int count, int blockPosition)
{
    if (count <= 0 || !values)
        sendPinUpdateRaw(0, nullptr, blockPosition);
    else
        sendPinUpdateRaw(static_cast<int32_t>(count) * 4, values, blockPosition);
}

void BlobInPinNC::preProcessEvent(const gmpi::MpEvent* e)
{
    if (e->eventType != gmpi::EVENT_PIN_SET)
        return;
    updated = true;
    size = e->parm2 < 0 ? 0 : e->parm2;
    data = size == 0 ? nullptr : gmpi_sdk::eventData(e);
}

void BlobInPinNC::postProcessEvent(const gmpi::MpEvent* e)
{
    if (e->eventType != gmpi::EVENT_PIN_SET)
        return;
    updated = false;
    size = 0;
    data = nullptr;
}

bool SampleGuiPin::set(int32_t, int32_t size, const void* data)
{
    return assignSample(value, size, data);
}

} // namespace qv
