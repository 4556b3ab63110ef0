// Tearing down while the machine changes: the manager destroyed while the
// platform reports devices coming, going and changing roles; readers made,
// recording and destroyed on their own threads while change passes run;
// and readers that outlive the manager. Nothing may crash, hang or race,
// nothing the platform handed out may be left behind, and a reader's end
// must not bring a manager back.
#include "ReaderScene.h"

#include "common/QtEvents.h"

#include <WinSim/CoreAudio.h>
#include <WinSim/User.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace readerscene;
using testsupport::kLine;
using testsupport::kMic;
using testsupport::kSpeakers;

namespace {

const std::string kExtra = "{0.0.1.00000000}.{extra}";

// Changes the machine over and over on a thread of its own, as a user
// plugging things in and out would: a capture endpoint added and removed,
// the line input unplugged and plugged back, the default input moved.
class ChangeStorm {
public:
    ChangeStorm()
        : m_thread([this] {
              TestSupport::ComScope com;
              unsigned step = 0;
              while (!m_done) {
                  switch (step++ % 6) {
                  case 0:
                      WinSim::AddCaptureEndpoint(kExtra).Name(L"Extra");
                      break;
                  case 1:
                      WinSim::SetDefaultEndpoint(eCapture, eConsole, kExtra);
                      break;
                  case 2:
                      WinSim::UnplugEndpoint(kLine);
                      break;
                  case 3:
                      WinSim::RemoveEndpoint(kExtra);
                      break;
                  case 4:
                      WinSim::PlugEndpoint(kLine);
                      break;
                  case 5:
                      WinSim::SetDefaultEndpoint(eCapture, eConsole, kLine);
                      break;
                  }
                  ++changes;
                  std::this_thread::sleep_for(std::chrono::milliseconds(3));
              }
          })
    {}
    ~ChangeStorm() { Finish(); }
    void Finish()
    {
        if (m_thread.joinable()) {
            m_done = true;
            m_thread.join();
            WinSim::WaitForNotifications();
        }
    }
    std::atomic<int> changes{0};

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

void BuildMachine()
{
    testsupport::AddSpeakers().Signal(WinSim::Signal::Sine(440.0)).Playing(true);
    testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000.0));
    testsupport::AddLineIn().Signal(WinSim::Signal::Sine(300.0));
}

void ExpectNothingLeft()
{
    EXPECT_EQ(0, WinSim::NotificationClients()) << "a manager is left (or was built again)";
    EXPECT_EQ(0, WinSim::LiveComObjects());
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    EXPECT_EQ(0, WinSim::OpenStreams(kLine));
    EXPECT_EQ(0, WinSim::OpenStreams(kSpeakers));
    EXPECT_EQ(0, WinSim::RunningThreads());
    EXPECT_EQ(0, WinSim::LiveWindowCount());
}

} // namespace

// The manager built, used by a recording reader and destroyed, again and
// again, while the platform's notifications keep arriving on their threads
// and the Qt thread runs the listener's passes in between.
TEST(TeardownThreads, ManagerDestroyedWhileTheMachineKeepsChanging)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    WinSim::Reset();
    BuildMachine();
    WinSim::WaitForNotifications();
    {
        ChangeStorm storm;
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            AudioDeviceManager& manager = AudioDeviceManager::Instance();
            UidWatch watch(kMic);
            manager.RegisterEventHandler(&watch);
            const AudioDeviceInfo mic = manager.FindDeviceByUid(kMic);
            ASSERT_FALSE(mic.IsNull());
            std::shared_ptr<AudioReader> reader =
                manager.CreateReader(mic, Quorvex::Sonara::Stereo48000,
                                     std::make_shared<testsupport::SteadyChronometer>());
            ASSERT_NE(nullptr, reader);
            reader->Start();
            EXPECT_NE(nullptr, reader->Read());
            // Passes run on this thread while the storm goes on.
            testsupport::RunEventsFor(round % 3 == 0 ? 0 : 60);
            if (round % 2 == 0) {
                reader.reset(); // the reader first, then the manager
            }
            manager.UnregisterEventHandler(&watch);
            AudioDeviceManager::Uninitialize();
            // A reader that outlives its manager ends quietly.
            reader.reset();
        }
        EXPECT_GT(storm.changes.load(), 12);
    }
    testsupport::RunEventsFor(50);
    ExpectNothingLeft();
}

// Readers made, started, read and destroyed on threads of their own while
// the storm makes the Qt thread run change passes through their observers.
TEST(TeardownThreads, ReadersComeAndGoOnTheirThreadsDuringChangePasses)
{
    Scene scene(&BuildMachine);
    AudioDeviceManager& manager = scene.Manager();
    UidWatch& watch = scene.Watch(kLine);
    const AudioDeviceInfo mic = scene.Find(kMic);
    ASSERT_FALSE(mic.IsNull());
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<int> made{0};
    std::atomic<int> finished{0};
    // The reader each thread works with, for the end of the case.
    std::mutex currentMutex;
    std::vector<std::weak_ptr<AudioReader>> current(3);
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            TestSupport::ComScope com;
            AudioReaderOptions options;
            options.resumeWhenSourceReturns = t == 1;
            while (!done) {
                // The line input comes and goes: sometimes it is not listed.
                const AudioDeviceInfo line = manager.FindDeviceByUid(kLine);
                const AudioDeviceInfo& device = t == 0 || line.IsNull() ? mic : line;
                std::shared_ptr<AudioReader> reader =
                    manager.CreateReader(device, Quorvex::Sonara::Stereo44100,
                                         std::make_shared<testsupport::SteadyChronometer>(), options);
                if (!reader) {
                    continue; // an endpoint unplugged under the reader's feet
                }
                ++made;
                {
                    std::lock_guard<std::mutex> lock(currentMutex);
                    current[static_cast<std::size_t>(t)] = reader;
                }
                reader->Start();
                if (reader->Read()) {
                    ++blocks;
                }
                if (t == 2) {
                    reader->Stop();
                }
            }
            ++finished;
        });
    }
    {
        ChangeStorm storm;
        testsupport::RunEventsUntil([&] { return watch.passes >= 20 && made >= 6; }, 20000);
        testsupport::RunEventsFor(300);
        done = true;
        // The passes go on while the reader threads finish: a reader's end
        // may wait for a pass inside its observer, and a reader whose source
        // was gone before it had a format waits in Read for the source to
        // come back. A host ends that wait with Stop.
        testsupport::RunEventsUntil([&] { return finished == 3; }, 5000);
        for (int tries = 0; finished < 3 && tries < 100; ++tries) {
            {
                std::lock_guard<std::mutex> lock(currentMutex);
                for (const std::weak_ptr<AudioReader>& held : current) {
                    if (const std::shared_ptr<AudioReader> reader = held.lock()) {
                        reader->Stop();
                    }
                }
            }
            testsupport::RunEventsFor(200);
        }
        EXPECT_EQ(3, finished.load()) << "a reader thread hangs";
        for (std::thread& thread : readers) {
            thread.join();
        }
    }
    EXPECT_GE(watch.passes.load(), 20);
    EXPECT_GE(made.load(), 6);
    EXPECT_GT(blocks.load(), 0);
    scene.End();
    ExpectNothingLeft();
}

// Readers kept by the host after the manager is gone: they stop, read
// nothing more, and end without building a manager again, also on a thread
// that is not the Qt thread.
TEST(TeardownThreads, ReaderThatOutlivesTheManagerEndsQuietly)
{
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "ended on another thread" : "ended on the Qt thread");
        Scene scene(&BuildMachine);
        std::shared_ptr<AudioReader> reader = scene.StartReader(scene.Find(kMic), Quorvex::Sonara::Stereo48000);
        ASSERT_NE(nullptr, reader);
        ASSERT_NE(nullptr, reader->Read());
        scene.End();
        EXPECT_EQ(0, WinSim::NotificationClients());
        const auto finish = [&reader] {
            TestSupport::ComScope com;
            // Blocks already on their way may come; the reader then stops.
            reader->Read();
            reader->Stop();
            const bool none = reader->Read() == nullptr;
            reader.reset();
            return none;
        };
        if (otherThread) {
            auto ended = std::async(std::launch::async, finish);
            ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(20)));
            EXPECT_TRUE(ended.get());
        } else {
            EXPECT_TRUE(finish());
        }
        EXPECT_EQ(nullptr, reader);
        ExpectNothingLeft();
    }
}
