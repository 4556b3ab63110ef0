// The callback threads behind wave-in handles: however many handles a
// program opens and closes one after another, one thread serves them, each
// message still arrives off the caller's thread and in order, and no thread
// outlives the machine's reset.
#include <WinSim/Control.h>
#include <WinSim/WinMM.h>
#include <winsim/mmsystem.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The threads of this process, as the system counts them.
int ProcessThreads()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Waits up to 2 s for `done`: a joined thread leaves the system's count a
// moment after the join returns.
bool Eventually(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Messages {
    std::mutex mutex;
    std::vector<UINT> received;
    std::vector<std::thread::id> threads;
};

void CALLBACK Note(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    auto* messages = reinterpret_cast<Messages*>(instance);
    std::lock_guard<std::mutex> lock(messages->mutex);
    messages->received.push_back(msg);
    messages->threads.push_back(std::this_thread::get_id());
}

void OpenAndClose(Messages& messages)
{
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    HWAVEIN handle = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&handle, 0, &format, reinterpret_cast<DWORD_PTR>(&Note),
                                           reinterpret_cast<DWORD_PTR>(&messages), CALLBACK_FUNCTION));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInClose(handle));
}

TEST(WaveInCallbackThreads, OneThreadServesHandlesInTurnAndNoneOutlivesTheReset)
{
    // What the machine starts once for good, it starts here.
    WinSim::WaveInBuilder(L"USB Audio").Add();
    Messages warmUp;
    OpenAndClose(warmUp);
    WinSim::Reset();
    WinSim::WaveInBuilder(L"USB Audio").Add();
    const int before = ProcessThreads();

    Messages messages;
    constexpr int kOpens = 20;
    for (int i = 0; i < kOpens; ++i) {
        OpenAndClose(messages);
        EXPECT_LE(ProcessThreads(), before + 1) << "open " << i;
    }
    {
        std::lock_guard<std::mutex> lock(messages.mutex);
        ASSERT_EQ(2u * kOpens, messages.received.size());
        for (std::size_t i = 0; i < messages.received.size(); ++i) {
            EXPECT_EQ(i % 2 == 0 ? static_cast<UINT>(WIM_OPEN) : static_cast<UINT>(WIM_CLOSE), messages.received[i]);
            EXPECT_NE(std::this_thread::get_id(), messages.threads[i]);
        }
    }

    WinSim::Reset();
    // (A thread that was still leaving when the count was taken may have
    // left since.)
    EXPECT_TRUE(Eventually([&] { return ProcessThreads() <= before; }))
        << ProcessThreads() << " threads after the reset, " << before << " before the opens";
}

} // namespace
