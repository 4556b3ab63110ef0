// The manager's registry data and its volume-controller cache, each with the
// lock it is read and changed under. They live apart from the public class so
// that every field can say which lock guards it, and Clang's analysis checks
// each access against it.
#pragma once

#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "ThreadChecker.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quorvex {
namespace Sonara {

class VolumeController;

// What enumeration remembers of legacy line uids that wave-in devices of one
// product name share, by the devices' interface paths.
struct LegacyUidMemory {
    // The device that last held each plain uid.
    std::map<std::wstring, std::wstring> holders;
    // Plain uids that two devices have had at once.
    std::set<std::wstring> shared;
};

// The list, what enumeration rejected and the role positions (-1: the role is
// not assigned). A query holds `lock` for its run and returns a copy; an
// enumeration rebuilds everything under it in one go.
struct ManagerRegistry {
    CheckedMutex lock;
    std::vector<AudioDeviceInfo> devices SONARA_GUARDED_BY(lock);
    std::map<AudioDeviceInfo, std::vector<AudioDeviceManager::Error>> devicesErrors SONARA_GUARDED_BY(lock);
    int currentInputIndex SONARA_GUARDED_BY(lock) = -1;
    int currentOutputIndex SONARA_GUARDED_BY(lock) = -1;
    int currentSystemOutputIndex SONARA_GUARDED_BY(lock) = -1;
    int initialInputIndex SONARA_GUARDED_BY(lock) = -1;
    int initialOutputIndex SONARA_GUARDED_BY(lock) = -1;
    int initialSystemOutputIndex SONARA_GUARDED_BY(lock) = -1;
    int grabberIndex SONARA_GUARDED_BY(lock) = -1;
    // Legacy path: what tells apart the lines of wave-in devices of one
    // product name, kept from one enumeration to the next.
    LegacyUidMemory legacyUids SONARA_GUARDED_BY(lock);
};

// One volume controller per listed device, made on first use. `lock` may be
// held while the registry's lock is taken (a controller is made only for a
// device listed now), never the other way round.
struct ManagerVolumes {
    CheckedMutex lock;
    std::map<std::string, std::shared_ptr<VolumeController>> controllers SONARA_GUARDED_BY(lock);
};

} // namespace Sonara
} // namespace Quorvex
