#include "app/dragsetting.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace lineko {

namespace {

#ifdef Q_OS_WIN
class WindowsDragSetting : public DragSetting {
public:
    qint32 read() override {
        BOOL value = FALSE;
        // A failed call leaves 0: the setting is then left alone at both ends.
        SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &value, 0);
        return static_cast<qint32>(value);
    }
    void set(bool on) override {
        SystemParametersInfoW(SPI_SETDRAGFULLWINDOWS, on ? TRUE : FALSE, nullptr,
                              SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
    }
};
#else
// Window managers here have no such system-wide setting to touch.
class NoDragSetting : public DragSetting {
public:
    qint32 read() override { return 0; }
    void set(bool) override {}
};
#endif

}  // namespace

std::unique_ptr<DragSetting> systemDragSetting() {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsDragSetting>();
#else
    return std::make_unique<NoDragSetting>();
#endif
}

}  // namespace lineko
