// The platform parts a window is made over in the desktop tests: recording
// fakes that touch nothing on the host, and a program folder of its own.
#pragma once

#include "desktop/logic/mainwindow.h"
#include "tests/desktop/programfolder.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakeservicecontrol.h"
#include "tests/fakes/fakeshell.h"
#include "tests/fakes/fakespooler.h"

namespace lintra::testing {

struct FakeDesktopParts {
    // The spooler offers "lintra-raw" and "Kancelář", the default.
    void offerTwoPrinters()
    {
        spooler.printers = {"lintra-raw", "Kancelář"};
        spooler.defaultName = "Kancelář";
    }

    // Every part of the window's environment from these fakes; a test may
    // replace single parts afterwards.
    desktop::DesktopEnvironment environment()
    {
        desktop::DesktopEnvironment env;
        env.spooler = &spooler;
        env.process = &folder;
        env.clock = &clock;
        env.scm = &scm;
        env.runner = &runner;
        env.autostart = &autostart;
        env.dnssd = &dnssd;
        env.browser = &browser;
        return env;
    }

    FakeSpooler spooler;
    FakeClock clock;
    FakeServiceControl scm;  // no service installed unless a test adds one
    FakeRunner runner;  // an administrator
    FakeAutostart autostart;  // the host's start-at-logon entries stay untouched
    FakeDnsSd dnssd;  // nothing is announced on the network
    FakeBrowser browser;  // no browser is started
    ProgramFolder folder;
};

}  // namespace lintra::testing
