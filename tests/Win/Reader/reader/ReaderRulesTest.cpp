// The reader's own thread and lock rules, broken on purpose: each stops the
// program with the rule it broke.
#include "ReaderFixture.h"

#include "Checks.h"

#include <gtest/gtest.h>

#include "common/RuleChecks.h"

#include <future>
#include <mutex>

using namespace readertest;
namespace Sonara = Quorvex::Sonara;

namespace {

TEST(ReaderRulesDeath, CaptureInitialisationWithoutTheStateLock)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    EXPECT_DEATH(AudioReaderTestAccess::InitCaptureWithoutTheLock(*r.reader),
                 "Broken rule: capture initialisation runs under the reader's state lock");
    // The same under the lock is the rule kept.
    AudioReaderTestAccess::InitCapture(*r.reader);
}

TEST(ReaderRulesDeath, CaptureRoundOffTheCaptureThread)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    AudioReader::Impl::CaptureClock clock;
    EXPECT_DEATH(AudioReaderTestAccess::CaptureRound(*r.reader, &clock),
                 "Broken rule: a capture round runs on the capture thread only");
    // Once the capture thread ran and ended, the role is free again, and
    // still not this thread's.
    r.reader->Start();
    auto read = std::async(std::launch::async, [&] { return r.reader->Read(); });
    ASSERT_TRUE(WaitUntil([&] { return r.script->starts == 1; }));
    r.reader->Stop();
    read.get();
    EXPECT_FALSE(AudioReaderTestAccess::IsCaptureThread(*r.reader));
    EXPECT_DEATH(AudioReaderTestAccess::CaptureRound(*r.reader, &clock),
                 "Broken rule: a capture round runs on the capture thread only");
}

} // namespace
