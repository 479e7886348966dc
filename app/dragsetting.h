#pragma once

#include <QtGlobal>
#include <memory>

namespace lineko {

// The system's "show window contents while dragging" setting.
class DragSetting {
public:
    virtual ~DragSetting() = default;
    // The setting as the system gives it; 0 when the system has no such setting.
    virtual qint32 read() = 0;
    // Switches it on or off, system-wide and for the user's later sessions.
    virtual void set(bool on) = 0;
};

// The real one: the Windows setting; elsewhere a setting that reads as off.
std::unique_ptr<DragSetting> systemDragSetting();

}  // namespace lineko
