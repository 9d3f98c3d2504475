#include "klockapp.h"
#include "winconsole.h"

int main(int argc, char *argv[])
{
    attachParentConsole();
    KlockApp::prepare();
    KlockApp app(argc, argv);
    return app.run();
}
