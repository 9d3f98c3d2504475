#pragma once
// The technician's help: one page, built with the program and installed with
// it, found on this computer and opened in the system's own viewer.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Help {

// The page's file name: in a build folder and in the installed program's
// folder on Windows it lies beside the program, on Linux in the package's
// documentation folder.
inline const QString page = QStringLiteral("ombrix-hjalp.html");

// The folders the page may lie in for a program in programDir, in the order
// they are tried: beside the program, then (where the program is installed
// apart from its documentation, as on Linux) the documentation folder of the
// same installation.
QStringList places(const QString &programDir);

// The page in the first of places that holds it, as a file URL; an empty URL
// when none does.
QUrl find(const QStringList &places);

// Hands a page to the system's own handler for it (the browser) and tells when
// the handler could not open it. On Linux the handler is xdg-open, first on
// PATH, whose word is its exit status: it is run here, where that status is
// heard (Qt's QDesktopServices starts it and forgets it). Elsewhere, and where
// there is no xdg-open, QDesktopServices hands the page over and says at once.
class Opener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // An xdg-open still running is stopped; what it started runs on.
    ~Opener() override;

    // False when nothing took the page. Once taken, a refusal comes as failed():
    // xdg-open ending with another status than 0, or by a signal, within
    // kWordMs. Later it is the browser it ran in the foreground that ends, as
    // the person closes it, and says nothing about the page.
    bool open(const QUrl &page);
    static constexpr int kWordMs = 5000;

signals:
    void failed(const QUrl &page);
};

} // namespace Help
