#pragma once
// The technician's help: one page, built with the program and installed with
// it, found on this computer and opened in the system's own viewer.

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

} // namespace Help
