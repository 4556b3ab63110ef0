// The device descriptor: its values, identity by uid, and the grabber test.
#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/CoreAudio.h>

#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <set>
#include <string>
#include <utility>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using testsupport::Descriptor;

namespace {

// The seven bit accessors, in bit order.
std::vector<bool> Bits(const AudioDeviceInfo& d)
{
    // Element i belongs to the flag bit 1u << i, so flags of 0x41 give true at positions 0 and 6
    // and false between. Keep this order: the tests below index the result by bit number.
    return {d.HasInput(),   d.HasOutput(),   d.IsCurrentInput(), d.IsCurrentOutput(), d.IsCurrentSystemOutput(),
            d.IsLoopback(), d.IsWaveOutMix()};
}

TEST(Descriptor, DefaultIsTheNullDevice)
{
    // A default descriptor must equal the shared null device in full, and also read as null
    // through IsNull, which the later cases show to be a weaker question than equality.
    const AudioDeviceInfo device;
    EXPECT_EQ(AudioDeviceInfo::nullDevice, device);
    EXPECT_TRUE(device.IsNull());
    EXPECT_EQ(0, device.id);
    EXPECT_TRUE(device.uid.empty());
    EXPECT_TRUE(device.name.empty());
    EXPECT_EQ(0u, device.flags);
    EXPECT_EQ(std::vector<bool>(7, false), Bits(device));
}

TEST(Descriptor, ConstructorsFromAnAddressOrANameDenoteNoDevice)
{
    // 65537 is 0x10001, so both 16-bit halves of the id read 1. The id is not zero and the
    // descriptor is still null, because IsNull goes by the empty uid.
    const AudioDeviceInfo address(65537);
    EXPECT_EQ(1, (address.id >> 16) & 0xFFFF);
    EXPECT_EQ(1, address.id & 0xFFFF);
    EXPECT_TRUE(address.IsNull());
    // Null and equal to nullDevice are different things: equality also compares the id, which is
    // 65537 here and 0 there.
    EXPECT_NE(AudioDeviceInfo::nullDevice, address);

    const AudioDeviceInfo named(std::string("Microphone"));
    EXPECT_EQ("Microphone", named.name);
    EXPECT_EQ(0, named.id);
    EXPECT_TRUE(named.uid.empty());
    EXPECT_TRUE(named.IsNull());
    EXPECT_NE(AudioDeviceInfo::nullDevice, named);
}

TEST(Descriptor, EachFlagBitHasItsOwnAccessor)
{
    // The whole vector is compared for each single bit, so an accessor that reads a neighbour's
    // bit, or two bits at once, fails as well as one that reads nothing.
    for (unsigned bit = 0; bit < 7; ++bit) {
        const AudioDeviceInfo device = Descriptor(0, "uid", "name", 1u << bit);
        std::vector<bool> expected(7, false);
        expected[bit] = true;
        EXPECT_EQ(expected, Bits(device)) << "bit " << bit;
    }
    EXPECT_EQ(std::vector<bool>(7, true), Bits(Descriptor(0, "uid", "name", 0x7F)));
}

TEST(Descriptor, EqualityTakesAllFourFieldsOrderingOnlyTheUid)
{
    const AudioDeviceInfo base = Descriptor(1, "{mic}", "Microphone", 0x01);
    // Each variant differs from base in one field: id, name, flags, then the name again. The last
    // name is the ten letters plus a NUL byte, eleven in all, which a comparison that stops at the
    // NUL would take for equal. The uid stays the same because the ordering checks in the loop
    // need equal keys.
    const AudioDeviceInfo variants[] = {
        Descriptor(2, "{mic}", "Microphone", 0x01),
        Descriptor(1, "{mic}", "Microphone 2", 0x01),
        Descriptor(1, "{mic}", "Microphone", 0x41),
        Descriptor(1, "{mic}", std::string("Microphone\0", 11), 0x01),
    };
    for (const AudioDeviceInfo& other : variants) {
        EXPECT_FALSE(base == other) << other.name << " " << other.id << " " << other.flags;
        EXPECT_TRUE(base != other);
        // Same uid: equivalent keys, neither orders first.
        EXPECT_FALSE(base < other);
        EXPECT_FALSE(other < base);
    }
    EXPECT_TRUE(base == Descriptor(1, "{mic}", "Microphone", 0x01));
    EXPECT_FALSE(base != Descriptor(1, "{mic}", "Microphone", 0x01));
}

TEST(Descriptor, UidOrderIsBytewiseWithPrefixesFirst)
{
    struct Case {
        std::string less;
        std::string greater;
    };
    // In the fourth pair 0xC3 is negative as a signed char and would sort before 'z' (0x7A).
    // std::string compares its characters as unsigned bytes, which puts it after.
    const Case cases[] = {
        {"", "a"},          {"ab", "abc"}, {"B", "a"}, // upper case bytes are smaller
        {"z", "\xC3\xA9"},                             // bytes above 0x7F order after ASCII
        {"mic 1", "mic 2"},
    };
    for (const Case& c : cases) {
        // The other fields pull the opposite way: id 9 against 0, name "z" against "a", flags 0x7F
        // against 0. An ordering that looked at one of them before the uid would turn the result
        // around.
        const AudioDeviceInfo less = Descriptor(9, c.less, "z", 0x7F);
        const AudioDeviceInfo greater = Descriptor(0, c.greater, "a", 0);
        EXPECT_TRUE(less < greater) << c.less << " < " << c.greater;
        EXPECT_FALSE(greater < less) << c.less << " < " << c.greater;
    }

    // As the errors map uses it: one key per uid.
    std::set<AudioDeviceInfo> keys{Descriptor(1, "b", "one", 1), Descriptor(2, "a", "two", 1),
                                   Descriptor(3, "b", "three", 3)};
    // The second "b" is equivalent to the first despite its other id, name and flags, so the set
    // drops it. Three descriptors leave two keys, with "a" in front.
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ("a", keys.begin()->uid);
}

TEST(Descriptor, CopiesAreIndependentAndMovesEmptyOnlyTheTexts)
{
    // Id and flags are not zero, so the checks after the move can tell a value that was kept from
    // one that was cleared.
    AudioDeviceInfo source = Descriptor(0x10002, "{mic}", "Microphone", 0x41);
    AudioDeviceInfo copy(source);
    copy.name += " (copy)";
    EXPECT_EQ("Microphone", source.name);

    AudioDeviceInfo moved(std::move(source));
    EXPECT_EQ(Descriptor(0x10002, "{mic}", "Microphone", 0x41), moved);
    // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is the case
    EXPECT_EQ(0x10002, source.id);
    EXPECT_EQ(0x41u, source.flags);
    EXPECT_TRUE(source.uid.empty());
    EXPECT_TRUE(source.name.empty());
    // Null again because the uid is gone, although id and flags still hold their old values.
    EXPECT_TRUE(source.IsNull());

    AudioDeviceInfo target;
    // Move assignment has to leave the same state behind as the move constructor above: texts
    // taken, numbers kept.
    target = std::move(moved);
    EXPECT_EQ("{mic}", target.uid);
    // NOLINTNEXTLINE(bugprone-use-after-move): as above
    EXPECT_EQ(0x10002, moved.id);
    EXPECT_TRUE(moved.uid.empty());
    EXPECT_TRUE(moved.name.empty());

    // Through the reference, target stands on both sides of the next two assignments. A move
    // assignment that emptied its source without regard to this would wipe the uid and name here.
    AudioDeviceInfo& alias = target;
    target = alias;
    EXPECT_EQ(Descriptor(0x10002, "{mic}", "Microphone", 0x41), target);
    target = std::move(alias);
    EXPECT_EQ(Descriptor(0x10002, "{mic}", "Microphone", 0x41), target);
}

TEST(Descriptor, IsGrabberWithoutUidDoesNotBuildTheManager)
{
    testsupport::ManagerScope scope;
    testsupport::ScopedVerbosity verbose(30);
    // The capture starts before the first question, so the counts below cover the whole test.
    testsupport::LogCapture log;

    // The name is that of a likely grabber, but without a uid the answer is false before the
    // manager is needed.
    EXPECT_FALSE(AudioDeviceInfo(std::string("Speakers")).IsGrabber());
    EXPECT_FALSE(AudioDeviceInfo(0).IsGrabber());
    // The load line is the sign that a manager was built. Asking through Instance() instead would
    // build one and spoil the check.
    EXPECT_EQ(0, log.Count(google::GLOG_INFO, "Start load devices..."));

    // A uid does build it (on an empty machine: no grabber).
    EXPECT_FALSE(Descriptor(0, "{speakers}", "Speakers", 0x23).IsGrabber());
    // The count runs from the start of the test, so 1 means that this last question built the
    // manager, and built it once.
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Start load devices..."));
}

TEST(Descriptor, IsGrabberComparesTheUidWithTheRegistrysGrabber)
{
    testsupport::ManagerScope scope;
    WinSim::AddRenderEndpoint("{speakers}").Name(L"Speakers");
    WinSim::AddCaptureEndpoint("{mic}").Name(L"Microphone");

    const std::vector<AudioDeviceInfo> devices = AudioDeviceManager::Instance().GetDevices();
    // Stops the test before the indexing below if an endpoint is missing. The speakers are
    // expected first, the microphone second.
    ASSERT_EQ(2u, devices.size());
    EXPECT_TRUE(devices[0].IsGrabber());
    EXPECT_FALSE(devices[1].IsGrabber());
    // Only the uid counts.
    EXPECT_TRUE(Descriptor(77, "{speakers}", "Other name", 0).IsGrabber());
    // Name and flags look right, but the uid lacks its closing brace: a prefix of the grabber's
    // uid is no match.
    EXPECT_FALSE(Descriptor(0, "{speakers", "Speakers", 0x23).IsGrabber());
}

TEST(Descriptor, NothingIsTheGrabberWhenTheRegistryHasNone)
{
    // Two capture endpoints and no render endpoint leave the registry without a grabber.
    testsupport::ManagerScope scope;
    WinSim::AddCaptureEndpoint("{mic}").Name(L"Microphone");
    WinSim::AddCaptureEndpoint("{line}").Name(L"Line In");

    const std::vector<AudioDeviceInfo> devices = AudioDeviceManager::Instance().GetDevices();
    // Without this check an empty list would let the loop pass with nothing tested.
    ASSERT_EQ(2u, devices.size());
    for (const AudioDeviceInfo& device : devices) {
        EXPECT_FALSE(device.IsGrabber()) << device.name;
    }
}

} // namespace
