/*
 * Lets the command line answer first; a status from there ends the program before Qt's application
 * object exists.
 */
#include "commandline.h"
#include "diagnostics.h"
#include "klockapp.h"
#include "platformstart.h"
#include "winconsole.h"

#include <memory>

int main(int argc, char *argv[])
{
    attachParentConsole();
    printDiagnostics();
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;
    KlockApp::prepare();
    std::unique_ptr<KlockApp> app;
    {
        // Ends before run(), so messages held during construction are passed on first.
        const PlatformStart starting;
        app = std::make_unique<KlockApp>(argc, argv);
    }
    return app->run();
}
