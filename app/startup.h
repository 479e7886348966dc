#pragma once

#include <QString>
#include <functional>

#include "app/dragsetting.h"
#include "settings/inimanager.h"

namespace lineko {

// The "Ports" lookup of the settings file for the serial layer: the entry of a
// port name ("Com1") in the section "Ports" of "Lineko.INI" in the current
// folder, read afresh at each call; empty when there is none.
std::function<QString(const QString& key)> settingsFilePortsEntry();

// "[Modem] Init" of "Lineko.INI" in the current folder: the user's own set-up
// command for the modem, read once at start; empty when there is none.
QString settingsFileModemInit();

// True when the Qt library found at run time (qVersion()) is 6.0 or later.
bool runtimeVersionSupported(const char* version);

// The INI manager for the whole run: set up on "Lineko.INI" (it reads its list
// of stored sections and writes it back), and shut down at the end (it writes
// its bookkeeping section again). The first of the program's parts, and the
// last to go.
class IniManagerRun {
public:
    explicit IniManagerRun(IniManager& ini);
    ~IniManagerRun();
    IniManagerRun(const IniManagerRun&) = delete;
    IniManagerRun& operator=(const IniManagerRun&) = delete;

private:
    IniManager& ini_;
};

// The system's drag-full-windows setting off for the run: only a setting that
// reads exactly 1 counts as on, and only then is it switched off, and on again
// at the end, before the INI manager's bookkeeping is written.
class DragOffForTheRun {
public:
    explicit DragOffForTheRun(DragSetting& drag);
    ~DragOffForTheRun();
    DragOffForTheRun(const DragOffForTheRun&) = delete;
    DragOffForTheRun& operator=(const DragOffForTheRun&) = delete;

private:
    DragSetting& drag_;
    bool switchedOff_ = false;
};

}  // namespace lineko
