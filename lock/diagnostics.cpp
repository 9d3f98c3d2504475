/*
 * Sends diagnostic lines through Qt's logging under one category; the installed handler picks them
 * out by that category and writes them to standard output.
 */
#include "diagnostics.h"

#include "visibletext.h"

#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcDiagnostic, "ombrix.diagnostic", QtInfoMsg)

namespace {

QtMessageHandler passOn = nullptr;

void printOrPassOn(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (isDiagnosticLine(context)) {
        const QByteArray line = diagnosticBytes(text);
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        // Flushed at once, since C buffers a pipe or file in blocks and would hold the line back.
        std::fflush(stdout);
        return;
    }
    if (passOn)
        passOn(type, context, text);
}

} // namespace

void diagnosticLine(const QString &text)
{
    // Without noquote(), QDebug would put the text in quotes and escape it.
    qCInfo(lcDiagnostic).noquote().nospace() << text;
}

bool isDiagnosticLine(const QMessageLogContext &context)
{
    return context.category && std::strcmp(context.category, lcDiagnostic().categoryName()) == 0;
}

void printDiagnostics()
{
    passOn = qInstallMessageHandler(printOrPassOn);
}

QByteArray diagnosticBytes(const QString &text)
{
    return visibleText(text).toUtf8() + '\n';
}
