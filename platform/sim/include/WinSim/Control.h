// The simulated machine's control surface: for tests and tools, never for the
// library. Every test starts from Reset(), an empty machine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace WinSim {

// Back to a fresh, empty machine: no devices, no injected failures, default
// OS version and process, pending notifications delivered first.
void Reset();

// Makes the platform call named `call` (its Windows name, e.g.
// "IAudioClient::Initialize" or "waveInOpen") fail with `code`. `times` < 0
// fails it always; `device` limits it to one device (endpoint id, or a wave
// device number in decimal); empty means every device. Calls that hand out an
// interface can also be failed for one interface only:
// "IMMDevice::Activate(IAudioEndpointVolume)",
// "IAudioClient::GetService(IAudioClock)". QueryInterface on the machine's
// objects is named after the object's interface, for every interface or for
// one: "IMMDevice::QueryInterface", "IMMDevice::QueryInterface(IMMEndpoint)".
// A name the machine cannot fail (see InjectableCalls()) is a mistake in the
// test and stops the program with a message.
void FailCall(const std::string& call, std::int64_t code, int times = 1, const std::string& device = {});
// As FailCall, but the first `skip` matching calls still go through.
void FailCallAfter(const std::string& call, std::int64_t code, int skip, int times = 1, const std::string& device = {});
// Holds up the caller of `call` for `milliseconds` before the call goes on
// as usual (or takes its injected failure), as a thread the system does not
// run for a while. `times` and `device` as for FailCall.
void StallCall(const std::string& call, unsigned milliseconds, int times = 1, const std::string& device = {});
// Removes every injected failure and hold-up.
void ClearFailures();
// How many calls named `call` failed by injection since the last Reset(), so
// a test can tell that the failure it injected was met.
int FaultsTaken(const std::string& call);
// The injected failures that no call has met since the last Reset(), those
// removed by ClearFailures() included: a fault never taken means the test
// did not test what it says. The test programs check it after every test.
std::vector<std::string> FaultsNeverTaken();

// How many times `call` was made since the last Reset() or ClearCallCounts(),
// counted where an injected failure would be taken, so that
// FailCallAfter(call, code, CallCount(call)) fails the next call and
// FailCallAfter(call, code, n - 1) the n-th. The narrowed forms are counted
// on their own: "IMMDevice::Activate(IAudioClient)" counts the activations
// for that interface, "IMMDevice::Activate" all of them.
int CallCount(const std::string& call);
// Runs `action` once, on the calling thread, when `call` is made for the n-th
// time (1-based, counted as CallCount counts it, so a ClearCallCounts() in
// between restarts the count), before that call goes on: a test changes the
// machine between two calls of the library, as a device change racing it
// would. The action may change the Core Audio side from any call; it must
// not change the WinMM side from inside a WinMM call (that side's lock is
// held there). Reset() drops actions not yet run.
void BeforeCall(const std::string& call, int n, std::function<void()> action);
// Every call made since the last Reset() or ClearCallCounts(), narrowed forms
// included, with its count.
std::map<std::string, int> CallCounts();
void ClearCallCounts();
// The names of every call the machine can fail (plain names; the narrowed
// forms follow from them), sorted.
std::vector<std::string> InjectableCalls();

// COM objects handed out by the platform and not yet released to zero. A
// library that releases everything it obtained leaves this at zero.
int LiveComObjects();

} // namespace WinSim
