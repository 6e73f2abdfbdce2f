// The factory against the pack's catalogue: every registration the bundle has is in the
// catalogue with its type, every described module is created through MP_GetFactory, and the
// other registration type of a one-sided module answers -2; and every registration's description
// against the pins its module declares.
#include "HostFixture.h"

#include "mp_sdk_ref.h"
#include "mp_sdk_string.h"

#include <set>

namespace
{

// Compares a fixed table of identifier and type pairs with the fixture's module descriptions and
// with the bundle's factory. One walk goes over the descriptions and asks the factory for types 0,
// 2 and 1; the other goes over the table and asks for the type of each row. What is compared is
// the factory's return code: 0 for a created object, -2 for a refusal. A registration added to the
// pack needs a row here, a description and new totals in the count test.
struct Registration
{
    const char* id;
    // 0 stands for the DSP half and 2 for the GUI half, as the description test maps them.
    int32_t type;
};

// Identifiers and registration types of the whole pack: 43 identifiers, 49 registrations.
const Registration kCatalogue[] = {
    {"QV_AnimPos2SplPos2", 0},
    {"QV_AnimPos2SplPos2", 2},
    {"QV_AnimPos2SplPos1", 0},
    {"QV_AnimPos2SplPos1", 2},
    {"QV_SampleMod", 2},
    {"QV_WavLoaderGUI4", 2},
    {"QV_WavLoaderGUI3", 2},
    {"QV_WavLoaderGUI2", 2},
    {"QV_WavLoaderDSP3", 0},
    {"QV_WavLoaderDSP2", 0},
    {"QV_WavSaverDSP2", 0},
    {"QV_WavSaverGUI2", 2},
    {"QV_SampleOsc2", 0},
    {"QV_WTOsc", 0},
    {"QV_LUTOsc", 0},
    {"QV_AudioPlayer2", 0},
    {"QV_AudioPlayer", 0},
    {"QV_BlockSampler", 0},
    {"QV_AudioRecorder2", 0},
    {"QV_AudioRecorder2", 2},
    {"QV_AudioRecorder", 0},
    {"QV_AudioRecorder", 2},
    {"QV_SimpleSnatcher", 0},
    {"QV_SampleLevelGUI2", 2},
    {"QV_SampleLevelDSP2", 0},
    {"QV_SampleLevelGUI", 2},
    {"QV_SampleLevelDSP", 0},
    {"QV_SampleValueGUI", 2},
    {"QV_SampleValueDSP", 0},
    {"QV_BridgeDSP2GUIBlob", 0},
    {"QV_BridgeDSP2GUIBlob", 2},
    {"QV_BridgeBlobDual", 0},
    {"QV_BridgeBlobDual", 2},
    {"QV_ResampleGUI", 2},
    {"QV_ResampleDSP", 0},
    {"QV_Shape2Spl2", 2},
    {"QV_RandomSample", 2},
    {"QV_EmptySample", 2},
    {"QV_EmptyBlob", 2},
    {"QV_Formula2SplGUI", 2},
    {"QV_Formula2SplDSP", 0},
    {"QV_ResetMarkers", 2},
    {"QV_SampleDisplayEdit", 2},
    {"QV_SampleDisplayEditC", 2},
    {"QV_SampleDisplay", 2},
    {"QV_SampleDisplayC", 2},
    {"QV_SampleDisplayCC", 2},
    {"QV_WavMarker", 2},
    {"QV_WavMarkerC", 2},
};

// An identifier with two halves has two rows, so both parts of the pair must match; a hit on the
// name alone goes on searching.
bool inCatalogue(const std::string& id, int32_t type)
{
    for (const auto& r : kCatalogue)
        if (id == r.id && type == r.type)
            return true;
    return false;
}

int32_t create(const wchar_t* id, int32_t type)
{
    void* out = nullptr;
    const int32_t r = qvtest::pack().bundle->factory()->createInstance2(id, type, &out);
    // Just the return code matters to the callers, so the object is given back at once and no
    // module outlives the call.
    if (out)
        static_cast<gmpi::IMpUnknown*>(out)->release();
    return r;
}

TEST(Catalogue, HasFortyNineRegistrationsOfFortyThreeIdentifiers)
{
    // The set folds the six identifiers listed under both types: 49 rows less 6 gives 43.
    std::set<std::string> ids;
    for (const auto& r : kCatalogue)
        ids.insert(r.id);
    EXPECT_EQ(std::size(kCatalogue), 49u);
    EXPECT_EQ(ids.size(), 43u);
}

TEST(Catalogue, EveryDescribedModuleIsCreatedWithItsCatalogueTypesOnly)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    const auto& all = qvtest::pack().descriptions.all();
    // With no descriptions the loop below would pass without checking a thing.
    ASSERT_FALSE(all.empty());
    for (const auto& [id, desc] : all)
    {
        const std::wstring wid = gmpi::Utf8ToWstring(id);
        for (int32_t type : {0, 2})
        {
            const bool described = type == 0 ? desc.dsp.has_value() : desc.gui.has_value();
            EXPECT_EQ(described, inCatalogue(id, type))
                << id << " type " << type << ": description and catalogue differ";
            EXPECT_EQ(create(wid.c_str(), type), inCatalogue(id, type) ? 0 : -2)
                << id << " type " << type;
        }
        // No row has type 1, so even a module with both halves must refuse it.
        EXPECT_EQ(create(wid.c_str(), 1), -2) << id;
    }
}

// GUI outputs whose handler only puts the module's own value back (it runs when the host sets
// the pin at start): they are sent, never received.
struct PinOf
{
    const char* id;
    int pin;
};
const PinOf kOutputsWithAHandler[] = {{"QV_WavSaverGUI2", 6}}; // the bit depth choices

// What a description says of each pin must be what the module declares, so that a description
// cannot drift from its module: the same indices and data types, a DSP pin's direction, and a GUI
// pin whose changes the module handles described as received ("in" or "inout", never "out").
// The DSP half is asked after open, with the description's channel pins declared.
TEST(Catalogue, EveryDescriptionAgreesWithThePinsItsModuleDeclares)
{
    const auto sentOnly = [](const std::string& id, int pin)
    {
        for (const auto& o : kOutputsWithAHandler)
            if (id == o.id && pin == o.pin)
                return true;
        return false;
    };
    QV_REQUIRE_BUNDLE(qvtest::pack());
    for (const auto& r : kCatalogue)
    {
        SCOPED_TRACE(testing::Message() << r.id << " type " << r.type);
        const qvh::ModuleDesc* desc = qvtest::pack().descriptions.find(r.id);
        ASSERT_NE(desc, nullptr);
        const bool dsp = r.type == 0;
        const auto& side = dsp ? desc->dsp : desc->gui;
        ASSERT_TRUE(side.has_value());
        // GUI channel pins have no pin objects: the module transmits on them by index.
        const std::vector<qvh::PinDesc> pins =
            dsp ? side->expand(side->defaultChannels) : side->fixedPins;

        auto engine = qvtest::makeEngine(qvtest::pack());
        const int inst = engine->addInstance("m", r.id, dsp, !dsp);
        engine->start();
        gmpi::IMpUnknown* object = dsp ? engine->dspObject(inst) : engine->guiObject(inst);
        ASSERT_NE(object, nullptr);
        void* q = nullptr;
        ASSERT_EQ(object->queryInterface(gmpi::MP_IID_PIN_DECLARATIONS, &q), gmpi::MP_OK);
        gmpi_sdk::RefPtr<gmpi::IMpPinDeclarations> declared(
            static_cast<gmpi::IMpPinDeclarations*>(q));
        int32_t count = -1;
        ASSERT_EQ(declared->getCount(&count), gmpi::MP_OK);
        EXPECT_EQ(count, static_cast<int32_t>(pins.size()));
        for (const qvh::PinDesc& p : pins)
        {
            SCOPED_TRACE(testing::Message() << "pin " << p.index << " " << p.caption);
            int32_t type = -1, flags = -1;
            ASSERT_EQ(declared->getPin(p.index, &type, &flags), gmpi::MP_OK) << "not declared";
            EXPECT_EQ(type, static_cast<int32_t>(p.datatype));
            if (dsp)
            {
                EXPECT_EQ(flags, p.direction == gmpi::MP_OUT ? gmpi::MP_PIN_DECLARED_OUT
                                                             : gmpi::MP_PIN_DECLARED_IN);
            }
            else if ((flags & gmpi::MP_PIN_DECLARED_IN) && !sentOnly(r.id, p.index))
            {
                EXPECT_STRNE(qvh::directionName(p), "out") << "the module handles it";
            }
        }
    }
}

TEST(Catalogue, NoRegistrationOutsideTheCatalogue)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    // Whatever the bundle creates must be catalogued and described, so hosts can use it.
    for (const auto& r : kCatalogue)
    {
        const std::wstring wid = gmpi::Utf8ToWstring(r.id);
        const bool described = qvtest::pack().descriptions.find(r.id) != nullptr;
        if (create(wid.c_str(), r.type) == 0)
        {
            EXPECT_TRUE(described) << r.id << " is registered but has no description";
        }
    }
    // The lookup is exact: other letter case or a trailing space is a different identifier.
    EXPECT_EQ(create(L"qv_sampleosc2", 0), -2);
    EXPECT_EQ(create(L"QV_SampleOsc2 ", 0), -2);
}

} // namespace
