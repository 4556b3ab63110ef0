// The holders of property values, task memory and kernel handles free what
// they hold with their scope, and receive only while empty.
#include "Win/Platform/ComPtr.h"
#include "Win/Platform/ScopedResources.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/RuleChecks.h"

#include <string>
#include <utility>

using namespace Quorvex::Sonara;
using testsupport::kSpeakers;

namespace {

class ScopedResources : public testing::Test {
protected:
    void SetUp() override { WinSim::AddRenderEndpoint(kSpeakers); }

    // The speakers, as the platform hands them out.
    static ComPtr<IMMDevice> Speakers()
    {
        ComPtr<IMMDeviceEnumerator> enumerator;
        ComPtr<IMMDevice> device;
        CLSID enumeratorClass;
        if (SUCCEEDED(CLSIDFromString(L"{BCDE0395-E52F-467C-8E3D-C4579291692E}", &enumeratorClass)) &&
            SUCCEEDED(CoCreateInstance(enumeratorClass, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       enumerator.PutVoid()))) {
            enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Put());
        }
        return device;
    }

    TestSupport::ComScope com_;
};

} // namespace

TEST_F(ScopedResources, PropertyValueIsClearedWithItsHolder)
{
    const ComPtr<IMMDevice> speakers = Speakers();
    ASSERT_TRUE(speakers);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(speakers->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
    {
        ScopedPropVariant name;
        ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, name.Put()), S_OK);
        ASSERT_EQ(name->vt, VT_LPWSTR);
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 1);
        name.Clear();
        EXPECT_EQ(name->vt, VT_EMPTY);
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
        // Cleared, it receives again.
        ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, name.Put()), S_OK);
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 1);
    }
    EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
}

TEST_F(ScopedResources, TaskMemoryIsFreedWithItsHolder)
{
    const ComPtr<IMMDevice> speakers = Speakers();
    ASSERT_TRUE(speakers);
    {
        ScopedTaskMemory<WCHAR> id;
        ASSERT_EQ(speakers->GetId(id.Put()), S_OK);
        ASSERT_TRUE(id);
        EXPECT_EQ(std::wstring(id.Get()), std::wstring(kSpeakers.begin(), kSpeakers.end()));
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 1);
        id.Reset();
        EXPECT_FALSE(id);
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
        ASSERT_EQ(speakers->GetId(id.Put()), S_OK);
    }
    EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
}

TEST_F(ScopedResources, HandleIsClosedWithItsHolder)
{
    const int before = WinSim::OpenHandles();
    {
        ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        ASSERT_TRUE(event);
        EXPECT_EQ(WinSim::OpenHandles(), before + 1);
        ScopedHandle moved(std::move(event));
        EXPECT_FALSE(event); // NOLINT(bugprone-use-after-move): the moved-from holder is the case
        EXPECT_TRUE(moved);
        moved.Close();
        EXPECT_EQ(WinSim::OpenHandles(), before);
        moved.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        EXPECT_EQ(WinSim::OpenHandles(), before + 1);
        // No handle is nothing to close.
        ScopedHandle none(INVALID_HANDLE_VALUE);
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(WinSim::OpenHandles(), before);
}

// Receiving into a holder that still holds something would lose it unseen.
TEST_F(ScopedResources, ReceivingIntoAFullHolderIsABrokenRule)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ComPtr<IMMDevice> speakers = Speakers();
    ASSERT_TRUE(speakers);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(speakers->OpenPropertyStore(STGM_READ, store.Put()), S_OK);

    ScopedPropVariant name;
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, name.Put()), S_OK);
    EXPECT_DEATH(static_cast<void>(name.Put()), "Broken rule: a property value holder receives only while it is empty");

    ScopedTaskMemory<WCHAR> id;
    ASSERT_EQ(speakers->GetId(id.Put()), S_OK);
    EXPECT_DEATH(static_cast<void>(id.Put()), "Broken rule: a task memory holder receives only while it is empty");

    ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(event);
    EXPECT_DEATH(event.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
                 "Broken rule: a handle holder takes over a handle only while it is empty");
}
