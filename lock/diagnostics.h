#pragma once
// The lock link's diagnostic lines: the port discovery chose, and the two times
// a clock setting compares. Each is an info message of the category
// "ombrix.diagnostic", its text as it stands (it may come from the lock). The
// program prints them on standard output, for whoever started it from a
// console (app/diagnosticoutput.h); a test reads them (tests/diagnosticlines.h).

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDiagnostic)

void diagnosticLine(const QString &text);

// Whether a message handler is given one of those lines.
bool isDiagnosticLine(const QMessageLogContext &context);
