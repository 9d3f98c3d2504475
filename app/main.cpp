#include "klockapp.h"

int main(int argc, char *argv[])
{
    KlockApp::prepare();
    KlockApp app(argc, argv);
    return app.run();
}
