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

// What the program's start-up and shut-down work on.
struct ProgramParts {
    DragSetting& drag;
    IniManager& ini;
    std::function<void()> setApplicationIcon;
    // Runs the main window until the user leaves it (on the application's event loop).
    std::function<void()> terminal;
};

// The main procedure: set-up, the main window, and shut-down in reverse order.
// Always gives 0, the program's exit code.
int runProgram(ProgramParts& parts);

}  // namespace lineko
