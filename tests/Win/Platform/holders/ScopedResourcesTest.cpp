// The holders of property values, task memory, kernel handles, global
// memory and device notification registrations free what they hold with
// their scope, and receive only while empty.
#include "Win/Platform/ComPtr.h"
#include "Win/Platform/ScopedResources.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/User.h>

#include <Quorvex/Util/FakeWindow.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/RuleChecks.h"

#include <string>
#include <utility>

using namespace Quorvex::Sonara;
using testsupport::kSpeakers;

namespace {

// Shared ground for the holder tests. The tests read WinSim's counts of live resources before,
// during and after an inner block, so that the closing brace is what has to free the last one.
class ScopedResources : public testing::Test {
protected:
    void SetUp() override { WinSim::AddRenderEndpoint(kSpeakers); }

    // The speakers, as the platform hands them out.
    static ComPtr<IMMDevice> Speakers()
    {
        // Nothing is reported from here when a step fails: the returned holder is then empty,
        // which is why callers assert on it before using it.
        ComPtr<IMMDeviceEnumerator> enumerator;
        ComPtr<IMMDevice> device;
        CLSID enumeratorClass;
        // The order of the two conditions matters: the enumerator is created only from a class id
        // that was parsed successfully.
        if (SUCCEEDED(CLSIDFromString(L"{BCDE0395-E52F-467C-8E3D-C4579291692E}", &enumeratorClass)) &&
            SUCCEEDED(CoCreateInstance(enumeratorClass, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       enumerator.PutVoid()))) {
            enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Put());
        }
        return device;
    }

    // A fixture member is built before SetUp and destroyed after the test body's locals, so the
    // COM holders inside a test are gone before this scope ends.
    TestSupport::ComScope m_com;
};

// A registration of a hidden window for device-interface messages.
HDEVNOTIFY RegisterForDevices(const Quorvex::Util::FakeWindow& window)
{
    // Zeroed first so that fields not set below are not stack garbage; the platform reads the size
    // and the device type to know which structure it was given.
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The caller owns the returned registration and has to end it; the tests do so by attaching it
    // to a ScopedDeviceNotification.
    return RegisterDeviceNotificationW(window.GetHandle(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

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
        // An absolute count, not a difference: the name's string must be the only task memory
        // alive here, so an extra allocation left over from Speakers() would fail the test too.
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 1);
        name.Clear();
        EXPECT_EQ(name->vt, VT_EMPTY);
        EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
        // Cleared, it receives again.
        ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, name.Put()), S_OK);
        // Left full on purpose, so that the drop to 0 after the block can only come from the
        // destructor.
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
        // GetId allocates the string and leaves freeing it to the caller, the duty the holder
        // takes over through Put().
        ASSERT_EQ(speakers->GetId(id.Put()), S_OK);
        ASSERT_TRUE(id);
        // The expected id is copied element by element, without any code page conversion.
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
    // Handles are compared with a baseline, since the process may already have some open.
    const int before = WinSim::OpenHandles();
    {
        ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        ASSERT_TRUE(event);
        EXPECT_EQ(WinSim::OpenHandles(), before + 1);
        ScopedHandle moved(std::move(event));
        EXPECT_FALSE(event); // NOLINT(bugprone-use-after-move): the moved-from holder is the case
        EXPECT_TRUE(moved);
        // One Close brings the count back to the baseline: the move left a single owner, and the
        // handle was not duplicated.
        moved.Close();
        EXPECT_EQ(WinSim::OpenHandles(), before);
        moved.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        EXPECT_EQ(WinSim::OpenHandles(), before + 1);
        // No handle is nothing to close.
        ScopedHandle none(INVALID_HANDLE_VALUE);
        // INVALID_HANDLE_VALUE is not null, so a plain null check in the holder would fail here.
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(WinSim::OpenHandles(), before);
}

TEST_F(ScopedResources, GlobalMemoryIsUnlockedAndFreedWithItsHolder)
{
    const int before = WinSim::LiveGlobalBlocks();
    {
        // Movable memory is named by a handle and has no usable address until locked.
        // Zero-initialised, its first and last bytes, 0 and 63 of 64, must read 0.
        ScopedGlobalMemory block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64));
        ASSERT_TRUE(block);
        EXPECT_EQ(WinSim::LiveGlobalBlocks(), before + 1);
        auto* bytes = static_cast<unsigned char*>(block.Lock());
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[63], 0);
        // A mark to recognise the contents by after the move.
        bytes[0] = 7;
        // Locked once: asked again, the same address.
        EXPECT_EQ(block.Lock(), bytes);

        // A move hands over the block and its lock.
        ScopedGlobalMemory moved(std::move(block));
        EXPECT_FALSE(block); // NOLINT(bugprone-use-after-move): what a move leaves is the point here
        EXPECT_EQ(block.Lock(), nullptr);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved.Lock(), bytes);
        EXPECT_EQ(static_cast<unsigned char*>(moved.Lock())[0], 7);
        EXPECT_EQ(WinSim::LiveGlobalBlocks(), before + 1);

        // The block is still locked here; from this call on `bytes` dangles and must not be read.
        moved.Reset();
        EXPECT_FALSE(moved);
        EXPECT_EQ(WinSim::LiveGlobalBlocks(), before);
        // Emptied, it takes a block again; that one, never locked, goes with the holder.
        moved.Attach(GlobalAlloc(GMEM_MOVEABLE, 16));
        EXPECT_EQ(WinSim::LiveGlobalBlocks(), before + 1);
        // A holder moved onto another frees what that one held.
        ScopedGlobalMemory other(GlobalAlloc(GMEM_MOVEABLE, 16));
        EXPECT_EQ(WinSim::LiveGlobalBlocks(), before + 2);
        // Of the two blocks, the one `other` held is freed and the one from `moved` lives on,
        // hence before + 2 falls to before + 1.
        other = std::move(moved);
        EXPECT_EQ(WinSim::LiveGlobalBlocks(), before + 1);
        // No block is nothing to lock or free.
        ScopedGlobalMemory none;
        EXPECT_EQ(none.Lock(), nullptr);
    }
    EXPECT_EQ(WinSim::LiveGlobalBlocks(), before);
}

TEST_F(ScopedResources, DeviceNotificationIsUnregisteredWithItsHolder)
{
    // Declared outside the inner block so that the window outlives the registrations made for it.
    Quorvex::Util::FakeWindow window{Quorvex::Util::FakeWindow::Callback()};
    ASSERT_NE(window.GetHandle(), nullptr);
    const int before = WinSim::DeviceNotificationCount();
    {
        ScopedDeviceNotification notification;
        EXPECT_FALSE(notification);
        notification.Attach(RegisterForDevices(window));
        ASSERT_TRUE(notification);
        EXPECT_EQ(WinSim::DeviceNotificationCount(), before + 1);
        notification.Reset();
        EXPECT_FALSE(notification);
        EXPECT_EQ(WinSim::DeviceNotificationCount(), before);
        // Registered a second time so that the destructor, not Reset(), has something to end.
        notification.Attach(RegisterForDevices(window));
        EXPECT_EQ(WinSim::DeviceNotificationCount(), before + 1);
    }
    EXPECT_EQ(WinSim::DeviceNotificationCount(), before);
}

// Receiving into a holder that still holds something would lose it unseen.
TEST_F(ScopedResources, ReceivingIntoAFullHolderIsABrokenRule)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    // In this style the child process runs the test anew up to the death statement, so the setup
    // above each one is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ComPtr<IMMDevice> speakers = Speakers();
    ASSERT_TRUE(speakers);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(speakers->OpenPropertyStore(STGM_READ, store.Put()), S_OK);

    ScopedPropVariant name;
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, name.Put()), S_OK);
    // The statement runs only in the child. In the parent the holder keeps its value and clears it
    // at the end of the test.
    EXPECT_DEATH(static_cast<void>(name.Put()), "Broken rule: a property value holder receives only while it is empty");

    ScopedTaskMemory<WCHAR> id;
    ASSERT_EQ(speakers->GetId(id.Put()), S_OK);
    EXPECT_DEATH(static_cast<void>(id.Put()), "Broken rule: a task memory holder receives only while it is empty");

    ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(event);
    // The second event is created only in the child, which dies with it, so the parent leaks no
    // handle; the same goes for the block and the registration below.
    EXPECT_DEATH(event.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
                 "Broken rule: a handle holder takes over a handle only while it is empty");

    ScopedGlobalMemory block(GlobalAlloc(GMEM_MOVEABLE, 16));
    ASSERT_TRUE(block);
    EXPECT_DEATH(block.Attach(GlobalAlloc(GMEM_MOVEABLE, 16)),
                 "Broken rule: a global memory holder takes over a block only while it is empty");

    // Locals are destroyed in reverse order, so the registration declared after the window ends
    // before the window does.
    Quorvex::Util::FakeWindow window{Quorvex::Util::FakeWindow::Callback()};
    ScopedDeviceNotification notification;
    notification.Attach(RegisterForDevices(window));
    ASSERT_TRUE(notification);
    EXPECT_DEATH(notification.Attach(RegisterForDevices(window)),
                 "Broken rule: a device notification holder takes over a registration only while it is empty");
}
