#include "diagnostics.h"

#include <cstring>

Q_LOGGING_CATEGORY(lcDiagnostic, "ombrix.diagnostic", QtInfoMsg)

void diagnosticLine(const QString &text)
{
    qCInfo(lcDiagnostic).noquote().nospace() << text;
}

bool isDiagnosticLine(const QMessageLogContext &context)
{
    return context.category && std::strcmp(context.category, lcDiagnostic().categoryName()) == 0;
}
