// Choosing the recorded source line of a wave-in device's mixer: through the
// multiplexer in any entry order, by muting when the multiplexer cannot be
// read, by unmuting a destination that has no multiplexer, and the result
// codes and messages of every failure. The mixer is always closed again.
#include "Win/CapturerAudio/MixerControl.h"

#include "common/LogCapture.h"

#include <WinSim/Control.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Quorvex::Sonara::SelectRecordingSource;
using testsupport::LogCapture;
using testsupport::ScopedVerbosity;
using Values = std::vector<std::uint32_t>;

// Microphone (source 0), line in (1) and the wave-out mix (2).
WinSim::WaveInBuilder ThreeSources()
{
    // The order of these calls sets the source numbers that the items and the multiplexer orders
    // below refer to. The builder is returned before the device is added, so a test can still
    // change it.
    WinSim::WaveInBuilder builder(L"Card");
    builder.Source(L"Microphone")
        .Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE)
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
    return builder;
}

// Without a source number the ID is that of the destination line itself, which carries the
// multiplexer and, in some tests, a mute of its own.
std::uint32_t DestinationId(unsigned device) { return WinSim::LineId(device, 0); }
std::uint32_t SourceId(unsigned device, unsigned source) { return WinSim::LineId(device, 0, source); }

std::uint32_t MuxId(unsigned device)
{
    return WinSim::ControlId(device, DestinationId(device), MIXERCONTROL_CONTROLTYPE_MUX);
}

std::uint32_t SourceMuteId(unsigned device, unsigned source)
{
    return WinSim::ControlId(device, SourceId(device, source), MIXERCONTROL_CONTROLTYPE_MUTE);
}

// A uniform mute gives one value and a mute per channel gives one for each channel; 1 is muted, 0
// is not.
Values SourceMute(unsigned device, unsigned source)
{
    return WinSim::ControlValues(device, SourceMuteId(device, source));
}

std::uint32_t DestinationMuteId(unsigned device)
{
    return WinSim::ControlId(device, DestinationId(device), MIXERCONTROL_CONTROLTYPE_MUTE);
}

// The two detail lines every selection writes once the destination is found.
void ExpectDestinationTrace(const LogCapture& log, unsigned device, unsigned connections)
{
    const std::vector<std::string> info = log.Texts(google::GLOG_INFO);
    // The check comes before the indexing so that a short log fails the test instead of reading
    // past the end. These lines need raised verbosity, so callers set it before they make the
    // selection.
    ASSERT_GE(info.size(), 2u);
    EXPECT_EQ("[TQX-1303] CONNECTONS: " + std::to_string(connections), info[0]);
    EXPECT_EQ("[TQX-1303] LINE ID: " + std::to_string(DestinationId(device)), info[1]);
}

TEST(SourceSelection, MultiplexerChoosesTheEntryOfTheItemWhateverTheOrder)
{
    // Each order lists the source behind each multiplexer entry, and the entry to switch on is the
    // one whose source equals the item. For order 2, 0, 1 and item 2 that is entry 0, giving 1, 0,
    // 0; using the item as an index would pick entry 2, which is source 1. The last case has no
    // entry for source 0, so entry and source numbers differ there too.
    const struct {
        std::vector<int> order;
        std::uint16_t item;
        Values expected;
    } cases[] = {
        {{0, 1, 2}, 2, {0, 0, 1}}, {{2, 0, 1}, 2, {1, 0, 0}}, {{1, 2, 0}, 2, {0, 1, 0}},
        {{2, 0, 1}, 0, {0, 1, 0}}, {{2, 1}, 1, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("item " + std::to_string(c.item) + ", entries of " + std::to_string(c.order.size()));
        WinSim::Reset();
        const unsigned device = ThreeSources().MuxOrder(c.order).Add();
        ASSERT_EQ(0u, device);
        ScopedVerbosity verbose(30);
        LogCapture log;

        EXPECT_EQ(0, SelectRecordingSource(0, c.item));

        EXPECT_EQ(c.expected, WinSim::ControlValues(device, MuxId(device)));
        // This checks the choice by line ID, independently of the position of the entry.
        EXPECT_EQ(SourceId(device, c.item), WinSim::SelectedLine(device));
        for (unsigned source = 0; source < 3; ++source) {
            EXPECT_EQ(Values{0}, SourceMute(device, source)) << "mutes are left alone";
        }
        EXPECT_EQ(0, WinSim::OpenMixerHandles(device));
        // The count is of sources on the destination, not of multiplexer entries: it stays 3 even
        // when the order has two.
        ExpectDestinationTrace(log, device, 3);
        EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
    }
}

// A mixer that does not close is reported; the choice made stands.
TEST(SourceSelection, MixerThatDoesNotCloseIsLoggedAndTheChoiceStands)
{
    WinSim::Reset();
    const unsigned device = ThreeSources().Add();
    ASSERT_EQ(0u, device);
    WinSim::FailCall("mixerClose", MMSYSERR_INVALHANDLE);
    LogCapture log;

    EXPECT_EQ(0, SelectRecordingSource(0, 1));

    // The close comes after the choice, so its failure reaches the log but neither undoes the
    // selection nor changes the result of 0.
    EXPECT_EQ(SourceId(device, 1), WinSim::SelectedLine(device));
    EXPECT_EQ(std::vector<std::string>{"Can't close the mixer of a wave-in device (device: 0): mixerClose failed "
                                       "( Error: 0x5 )"},
              log.Texts(google::GLOG_ERROR));
}

TEST(SourceSelection, ItemWithoutAnEntryChangesNothing)
{
    // Declared before the table because a lambda there captures it by reference and uses it when
    // the case runs.
    WinSim::MuxItem foreign;
    foreign.lineId = 0xDEAD; // belongs to no line
    foreign.name = L"Phantom";

    // Item 5 is beyond sources 0 to 2. In the other two cases source 1 exists but the multiplexer
    // offers no way to choose it.
    const struct {
        const char* what;
        std::uint16_t item;
        std::function<void(WinSim::WaveInBuilder&)> arrange;
    } cases[] = {
        {"no such source", 5, [](WinSim::WaveInBuilder&) {}},
        {"source without an entry", 1,
         [](WinSim::WaveInBuilder& b) {
             // Entry 1 exists here but belongs to source 0, so treating item 1 as an entry index
             // would select the wrong line.
             b.MuxOrder({2, 0});
         }},
        {"entry of no line", 1,
         [&](WinSim::WaveInBuilder& b) {
             b.MuxOrder({2, 0});
             // Appended after the order is set, this entry matches no source and must not be taken
             // for item 1.
             b.Config().mixer->destinations[0].line.controls[0].items.push_back(foreign);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        WinSim::WaveInBuilder builder = ThreeSources();
        c.arrange(builder);
        const unsigned device = builder.Add();
        const Values before = WinSim::ControlValues(device, MuxId(device));
        ScopedVerbosity verbose(30);
        LogCapture log;

        // A multiplexer that can be read but lacks the item is an error, code 6. Muting is the
        // fallback for an unreadable one.
        EXPECT_EQ(6, SelectRecordingSource(0, c.item));

        EXPECT_EQ(before, WinSim::ControlValues(device, MuxId(device)));
        EXPECT_EQ((std::vector<std::string>{"Can't find an item (device: 0, item: " + std::to_string(c.item) + ")"}),
                  log.Texts(google::GLOG_ERROR));
        ExpectDestinationTrace(log, device, 3);
        EXPECT_EQ(0, WinSim::OpenMixerHandles(device));
    }
}

TEST(SourceSelection, UnreadableMultiplexerFallsBackToMutingTheOtherSources)
{
    WinSim::WaveInBuilder builder = ThreeSources();
    // A fourth source with a mute per channel, a fifth with no mute at all.
    WinSim::MixerLineConfig aux;
    aux.name = L"Aux";
    aux.componentType = MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY;
    aux.channels = 2;
    WinSim::MixerControlConfig stereoMute;
    stereoMute.type = MIXERCONTROL_CONTROLTYPE_MUTE;
    // Two channels with separate mutes make the fallback write two values for this line, where the
    // other sources take one.
    stereoMute.uniform = false;
    aux.controls = {stereoMute};
    builder.Line(aux);
    WinSim::MixerLineConfig phone;
    phone.name = L"Phone";
    phone.componentType = MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE;
    phone.controls = {WinSim::MixerControlConfig{}}; // a volume fader only
    builder.Line(phone);
    const unsigned device = builder.Add();
    // The wanted line starts muted; otherwise a fallback that forgot to unmute it would still
    // pass.
    ASSERT_TRUE(WinSim::SetControlValues(device, SourceMuteId(device, 1), {1}));
    const Values muxBefore = WinSim::ControlValues(device, MuxId(device));

    // Just one call fails, and the warning below shows that it is the read of the multiplexer.
    // Later reads succeed, so the fallback can finish.
    WinSim::FailCall("mixerGetControlDetailsW", MMSYSERR_ERROR, 1);
    ScopedVerbosity verbose(30);
    LogCapture log;

    EXPECT_EQ(0, SelectRecordingSource(0, 1));

    // The log level is WARNING because the selection still succeeds by muting. The control named
    // is the multiplexer.
    EXPECT_EQ((std::vector<std::string>{
                  "Can't get control details (device: 0, item: 1, control: " + std::to_string(MuxId(device)) + ")"}),
              log.Texts(google::GLOG_WARNING));
    EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
    EXPECT_EQ(Values{1}, SourceMute(device, 0));
    EXPECT_EQ(Values{0}, SourceMute(device, 1)) << "the item's own line is unmuted";
    EXPECT_EQ(Values{1}, SourceMute(device, 2));
    EXPECT_EQ((Values{1, 1}), SourceMute(device, 3)) << "one value per channel";
    // The fifth source has no mute to set, and the result of 0 above shows that the fallback
    // passes over such a line without failing.
    EXPECT_EQ(0u, SourceMuteId(device, 4));
    EXPECT_EQ(muxBefore, WinSim::ControlValues(device, MuxId(device)));
    // Three standard sources plus Aux and Phone make five connections.
    ExpectDestinationTrace(log, device, 5);
    EXPECT_EQ(0, WinSim::OpenMixerHandles(device));
}

TEST(SourceSelection, DestinationWithoutMultiplexerIsOnlyUnmuted)
{
    for (const bool destinationMute : {true, false}) {
        SCOPED_TRACE(destinationMute ? "with a destination mute" : "without one");
        WinSim::Reset();
        const unsigned device = ThreeSources().NoMux().DestinationMute(destinationMute).Add();
        if (destinationMute) {
            // Muted beforehand, so that the value 0 found later can come only from the selection.
            ASSERT_TRUE(WinSim::SetControlValues(device, DestinationMuteId(device), {1}));
        }
        // Source 0 starts muted and source 1 does not. Both must keep their state, which shows
        // that this path leaves the source mutes alone.
        ASSERT_TRUE(WinSim::SetControlValues(device, SourceMuteId(device, 0), {1}));
        ScopedVerbosity verbose(30);
        LogCapture log;

        // Item 7 has no source, yet the call succeeds, with or without a destination mute to
        // clear.
        EXPECT_EQ(0, SelectRecordingSource(0, 7)) << "the item plays no part";

        if (destinationMute) {
            EXPECT_EQ(Values{0}, WinSim::ControlValues(device, DestinationMuteId(device)));
        }
        EXPECT_EQ(Values{1}, SourceMute(device, 0));
        EXPECT_EQ(Values{0}, SourceMute(device, 1));
        ExpectDestinationTrace(log, device, 3);
        EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
        EXPECT_EQ(0, WinSim::OpenMixerHandles(device));
    }
}

TEST(SourceSelection, FailuresGiveTheirCodeAndMessage)
{
    const struct {
        const char* what;
        std::function<WinSim::WaveInBuilder()> build;
        // Injects the fault; gives the expected ERROR text.
        std::function<std::string(unsigned device)> arrange;
        int expected;
    } cases[] = {
        {"no mixer", [] { return ThreeSources().NoMixer(); },
         [](unsigned) { return std::string("Can't open a mixer (device: 0, item: 1)"); }, 1},
        {"no recording destination",
         [] {
             WinSim::WaveInBuilder b = ThreeSources();
             b.Config().mixer->destinations[0].line.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
             return b;
         },
         [](unsigned) { return std::string("Can't get line info (device: 0, item: 1)"); }, 2},
        {"selection refused", [] { return ThreeSources(); },
         [](unsigned) {
             // The multiplexer is read normally and only the write is refused. That gives code 8
             // and does not lead to the muting fallback.
             WinSim::FailCall("mixerSetControlDetails", MMSYSERR_ERROR);
             return std::string("Can't set control details (device: 0, item: 1)");
         },
         8},
        {"source line unreadable in the fallback", [] { return ThreeSources(); },
         [](unsigned) {
             WinSim::FailCall("mixerGetControlDetailsW", MMSYSERR_ERROR);
             // The line query must fail only after the fallback has begun, hence the delay. A
             // failure from the start would hit the search for the destination, which logs the
             // same text but returns 2 instead of 9.
             WinSim::FailCallAfter("mixerGetLineInfoW", MIXERR_INVALLINE, 2);
             return std::string("Can't get line info (device: 0, item: 1)");
         },
         9},
        {"mute refused in the fallback", [] { return ThreeSources(); },
         [](unsigned device) {
             // Two faults work together: the failed read leads into the fallback, and the refused
             // write then stops it at the first mute.
             WinSim::FailCall("mixerGetControlDetailsW", MMSYSERR_ERROR);
             WinSim::FailCall("mixerSetControlDetails", MMSYSERR_ERROR);
             // The item in this message is the line being muted, source 0, although item 1 was
             // requested.
             return "Can't set control details (device: 0, item: 0, control: " +
                    std::to_string(SourceMuteId(device, 0)) + ")";
         },
         11},
        {"destination unmute refused", [] { return ThreeSources().NoMux().DestinationMute(); },
         [](unsigned device) {
             WinSim::FailCall("mixerSetControlDetails", MMSYSERR_ERROR);
             // No item appears in this message, since the destination's own mute is being cleared.
             // The code, 11, is the same as for a refused source mute.
             return "Can't set control details (device: 0, control: " + std::to_string(DestinationMuteId(device)) + ")";
         },
         11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        const unsigned device = c.build().Add();
        const std::string message = c.arrange(device);
        // Capturing starts after the arranging, so the log holds what the selection itself wrote.
        LogCapture log;

        EXPECT_EQ(c.expected, SelectRecordingSource(0, 1));

        const std::vector<std::string> errors = log.Texts(google::GLOG_ERROR);
        // Exactly one error is expected. The warning about the unreadable multiplexer in the
        // fallback cases has a lower level and is not counted.
        EXPECT_EQ(std::vector<std::string>{message}, errors);
        // The mixer must be closed on the failing paths as well, or repeated attempts would pile
        // up open handles.
        EXPECT_EQ(0, WinSim::OpenMixerHandles(device));
    }
}

} // namespace
