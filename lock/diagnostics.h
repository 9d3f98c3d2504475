#pragma once
// The lock link's diagnostic lines: the port discovery chose, and the two times
// a clock setting compares. Each is an info message of the category
// "ombrix.diagnostic", its text as it stands (it may come from the lock). The
// program, and findlock, print them on standard output, for whoever started it
// from a console (printDiagnostics()); a test reads them (tests/diagnosticlines.h).

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDiagnostic)

void diagnosticLine(const QString &text);

// Whether a message handler is given one of those lines.
bool isDiagnosticLine(const QMessageLogContext &context);

// From here on, the diagnostic lines are printed on standard output as they
// come, each as diagnosticBytes() makes it; every other message goes on to the
// handler there was before.
void printDiagnostics();

// A diagnostic line as printed: made visible (visibleText()), in UTF-8, ended by LF.
QByteArray diagnosticBytes(const QString &text);
