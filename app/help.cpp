#include "help.h"

#include <QDir>
#include <QFileInfo>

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
