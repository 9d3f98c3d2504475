#pragma once
// Stand-ins for the system's handler of pages (the browser), for as long as
// they live. On Linux the program runs the first xdg-open on PATH, and, where
// there is none, asks Qt (QDesktopServices).

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QtGlobal>

#include <cerrno>

#include <sys/wait.h>

// A PATH of one folder, first of the one before or alone.
class PathWithFolder
{
public:
    explicit PathWithFolder(bool alone) : m_path(qgetenv("PATH"))
    {
        const QByteArray folder = QFile::encodeName(m_dir.path());
        qputenv("PATH", alone ? folder : folder + ':' + m_path);
    }
    ~PathWithFolder() { qputenv("PATH", m_path); }
    PathWithFolder(const PathWithFolder &) = delete;
    PathWithFolder &operator=(const PathWithFolder &) = delete;

    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

// No xdg-open, and Qt's handler of file URLs replaced by one that records what
// it is asked to open: nothing is started (a test under ThreadSanitizer may
// start no thread after a process).
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

public slots:
    void open(const QUrl &url) { opened.append(url); }

private:
    PathWithFolder m_noXdgOpen{true};
};

// An xdg-open first on PATH that records each address it is given, a line
// each, then runs the shell text given (by default it ends well).
class XdgOpenRecorder
{
public:
    explicit XdgOpenRecorder(const QByteArray &then = "exit 0")
    {
        QFile script(m_path.filePath(QStringLiteral("xdg-open")));
        if (!script.open(QIODevice::WriteOnly)
            || script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >>\"$0.log\"\n" + then + "\n") < 0)
            qFatal("cannot write %s", qPrintable(script.fileName()));
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Lets a handler that waits for it end (see waitingForTheTest).
    void letEnd() const
    {
        QFile gate(m_path.filePath(QStringLiteral("xdg-open.go")));
        if (!gate.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(gate.fileName()));
    }
    // What a handler does to end only when the test lets it (letEnd()).
    static QByteArray waitingForTheTest() { return "while [ ! -e \"$0.go\" ]; do sleep 0.01; done"; }

    // What it was given so far.
    QList<QUrl> opened() const
    {
        QFile log(m_path.filePath(QStringLiteral("xdg-open.log")));
        QList<QUrl> urls;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : log.readAll().split('\n')) {
                if (!line.isEmpty())
                    urls.append(QUrl::fromEncoded(line));
            }
        }
        return urls;
    }

private:
    PathWithFolder m_path{false};
};

// Every process the test started has ended and been heard by the program:
// none is left running or unreaped. (QProcess says finished() as it reaps.)
inline bool noProcessLeft()
{
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Neither: nothing on the system opens pages.
class NoPageHandler
{
    PathWithFolder m_noXdgOpen{true};
};
