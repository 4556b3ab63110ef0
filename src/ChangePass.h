// Marks the manager's handling of a device change on the thread that runs
// it, so that what must not happen inside it can tell.
#pragma once

namespace Quorvex {
namespace Sonara {

// Held for a change pass: the enumeration and the observers' calls after it.
class ChangePassScope {
public:
    ChangePassScope();
    ~ChangePassScope();
    ChangePassScope(const ChangePassScope&) = delete;
    ChangePassScope& operator=(const ChangePassScope&) = delete;
};

// Whether the calling thread is inside a change pass (an observer's call
// included, and whatever that call runs).
bool InsideChangePass();

} // namespace Sonara
} // namespace Quorvex
