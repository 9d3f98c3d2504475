#include "commandline.h"
#include "klockapp.h"
#include "winconsole.h"

int main(int argc, char *argv[])
{
    attachParentConsole();
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;
    KlockApp::prepare();
    KlockApp app(argc, argv);
    return app.run();
}
