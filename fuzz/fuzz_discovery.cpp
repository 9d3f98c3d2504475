// Fuzzes port discovery on arbitrary descriptions: one description a line.

#include "discovery.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QStringList kFirst = {"Bossa", "AT91"};
const QStringList kSecond = {"Seriell", "seriell", "SERIELL", "Serial", "serial", "SERIAL"};

bool mentions(const QString &description, const QStringList &markers)
{
    for (const QString &marker : markers)
        if (description.contains(marker))
            return true;
    return false;
}

struct TableView {
    QList<ListedPort> ports;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The diagnostic line for every find is of no interest here.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TableView view;
    const QStringList descriptions =
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(u'\n');
    for (qsizetype i = 0; i < descriptions.size(); ++i)
        view.ports.append({QString::number(i), descriptions[i], QString()});

    // The expected choice: the earliest first-pass port, else the earliest second-pass one.
    qsizetype expected = -1;
    for (const QStringList *markers : {&kFirst, &kSecond}) {
        for (qsizetype i = 0; i < descriptions.size() && expected < 0; ++i)
            if (mentions(descriptions[i], *markers))
                expected = i;
        if (expected >= 0)
            break;
    }

    const std::optional<QString> port = getPort([&] { return view.ports; });
    if (expected < 0 ? bool(port) : (!port || *port != QString::number(expected)))
        std::abort();
    return 0;
}
