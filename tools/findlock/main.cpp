// findlock: looks for a lock's port the way Ombrix does and prints what it finds.
// Exits 0 when a port was found, 1 when none. Used by scripts/run.sh to decide
// whether to start the simulated lock.

#include "lockconnection.h"
#include "lockview.h"
#include "openconnection.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

class ConsoleView : public LockView
{
public:
    LockConnection &ser() override { return m_connection; }
    QString manualPort() const override { return {}; }
    void setStatusText(const QString &text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }

private:
    LockConnection m_connection;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConsoleView view;
    return getPort(view) ? 0 : 1;
}
