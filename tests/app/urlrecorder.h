#pragma once
// Stands in for the system's handler of pages (the browser): an xdg-open first
// on PATH that records each address it is given, a line each, then runs the
// shell text given (by default it ends well). For as long as it lives.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>
#include <QtGlobal>

class UrlRecorder
{
public:
    explicit UrlRecorder(const QByteArray &then = "exit 0") : m_path(qgetenv("PATH"))
    {
        QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
        if (!script.open(QIODevice::WriteOnly)
            || script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >>\"$0.log\"\n" + then + "\n") < 0)
            qFatal("cannot write %s", qPrintable(script.fileName()));
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
    }
    ~UrlRecorder() { qputenv("PATH", m_path); }
    UrlRecorder(const UrlRecorder &) = delete;
    UrlRecorder &operator=(const UrlRecorder &) = delete;

    // What it was given so far.
    QList<QUrl> opened() const
    {
        QFile log(m_dir.filePath(QStringLiteral("xdg-open.log")));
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
    QTemporaryDir m_dir;
    QByteArray m_path;
};

// A PATH with no xdg-open on it, for as long as it lives: nothing to open pages with.
class NoPageHandler
{
public:
    NoPageHandler() : m_path(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(m_dir.path())); }
    ~NoPageHandler() { qputenv("PATH", m_path); }
    NoPageHandler(const NoPageHandler &) = delete;
    NoPageHandler &operator=(const NoPageHandler &) = delete;

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};
