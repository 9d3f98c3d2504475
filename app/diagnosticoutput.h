#pragma once

#include <QByteArray>
#include <QString>

// From here on, the lock link's diagnostic lines (lock/diagnostics.h) are
// printed on standard output as they come, each as diagnosticBytes() makes it;
// every other message goes on to the handler there was before.
void printDiagnostics();

// A diagnostic line as printed: made visible (visibleText()), in UTF-8, ended by LF.
QByteArray diagnosticBytes(const QString &text);
