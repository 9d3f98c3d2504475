#include "diagnostics.h"

Q_LOGGING_CATEGORY(lcDiagnostic, "ombrix.diagnostic", QtInfoMsg)

void diagnosticLine(const QString &text)
{
    qCInfo(lcDiagnostic).noquote().nospace() << text;
}
