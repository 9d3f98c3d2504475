/*
 * Locates the help page on disk and hands it to the desktop. places() gives the candidate folders
 * in the order find() tries them, and the URL found is what Opener::open() takes. On Linux each
 * xdg-open runs as a child QProcess of the Opener, which removes itself once its outcome is heard.
 */
#include "help.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QStringList Help::places(const QString &programDir)
{
    QStringList places{QDir::cleanPath(programDir)};
#ifdef OMBRIX_DOC_FROM_PROGRAM
    // Relative, so that an installation under any prefix finds its own.
    places.append(QDir::cleanPath(QDir(programDir).filePath(QStringLiteral(OMBRIX_DOC_FROM_PROGRAM))));
#endif
    return places;
}

QUrl Help::find(const QStringList &places)
{
    for (const QString &place : places) {
        const QFileInfo file(QDir(place), page);
        if (file.isFile() && file.isReadable())
            return QUrl::fromLocalFile(file.absoluteFilePath());
    }
    return {};
}

Help::Opener::~Opener()
{
    // Disconnecting comes first, since kill() makes the process finish and would otherwise emit
    // failed() from a half-destroyed object. Each wait blocks for at most a second.
    for (QProcess *opener : findChildren<QProcess *>()) {
        opener->disconnect(this);
        if (opener->state() != QProcess::NotRunning) {
            opener->kill();
            opener->waitForFinished(1000);
        }
    }
}

bool Help::Opener::open(const QUrl &page)
{
#ifdef Q_OS_LINUX
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) {
        auto *opener = new QProcess(this);
        // Its own reason, for a person who started the program in a terminal.
        opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        opener->setStandardInputFile(QProcess::nullDevice());
        opener->setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer since;
        since.start();
        // The timer is copied in already running: exit status 3 after 200 ms emits failed(), after
        // 6000 ms it does not. deleteLater() is needed because the process is still emitting.
        const auto heard = [this, opener, page, since](bool refused) {
            if (refused && since.elapsed() <= kWordMs)
                emit failed(page);
            opener->disconnect(this);
            opener->deleteLater();
        };
        connect(opener, &QProcess::finished, this, [heard](int code, QProcess::ExitStatus status) {
            heard(code != 0 || status != QProcess::NormalExit);
        });
        // A process that never starts sends no finished(); a crash does, so only FailedToStart is
        // handled here.
        connect(opener, &QProcess::errorOccurred, this, [heard](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                heard(true);
        });
        opener->start(xdgOpen, {QString::fromLatin1(page.toEncoded())});
        return true;
    }
#endif
    return QDesktopServices::openUrl(page);
}
