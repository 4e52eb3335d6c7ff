#pragma once
// The commands of the host's scripts (`help` lists them) and what they share: the library they
// drive through its exports, the states the next screenshot is to show, and how many of the
// screenshots' checks did not hold.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tools/kivo-host/picture_checks.h"
#include "tools/kivo-host/script_runner.h"

class HostCommands {
public:
    // Drives `kivoDll`, the loaded library. While soaking the commands print nothing (the soak
    // prints its figures alone) and an export's false result fails its line.
    HostCommands(HMODULE kivoDll, bool whileSoaking);
    // The commands point back to this object: it stays where it was made.
    HostCommands(const HostCommands&) = delete;
    HostCommands& operator=(const HostCommands&) = delete;

    const script::Commands& Table() const { return commands; }
    // The checks of every screenshot so far that did not hold.
    int ChecksFailed() const { return checksFailed; }

private:
    template <typename Fn>
    Fn exported(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    }
    // The result of an export that returns one.
    void report(const char* what, bool result) const;
    // Waits for `e` and keeps it for the next screenshot, whether it was reached or not.
    void expect(checks::Expectation e);

    void addLifeCycle();
    void addViewChanges();
    void addWaits();
    void addDesktop();

    const HMODULE library;
    const bool soaking;
    script::Commands commands;
    std::vector<checks::Expectation> expected;
    int checksFailed = 0;
    // The trace line that ends the last settings update, and how often it had been written then.
    std::string settingsEnded;
    std::size_t settingsEndedBefore = 0;
};
