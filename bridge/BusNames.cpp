#include "BusNames.h"

#include <QStringList>

#include <algorithm>

namespace {

const char kServicePrefix[] = "com.telvor.skyvanterlink.NotifyService";
const int kMaxBusNameLength = 255;

bool isNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
}

} // namespace

const char BusNames::ObjectPath[] = "/com/telvor/skyvanterlink/NotifyService";
const char BusNames::Interface[] = "com.telvor.skyvanterlink.NotifyService1";
const char BusNames::ReadOnly[] = "ReadOnly";
const char BusNames::NoService[] = "NoService";
const char BusNames::InvalidName[] = "InvalidName";
const char BusNames::UnknownPlugin[] = "UnknownPlugin";
const char BusNames::Busy[] = "Busy";
const char BusNames::Failed[] = "Failed";

QString BusNames::processName(qint64 pid)
{
    return QLatin1String(kServicePrefix) + QLatin1String(".p") + QString::number(pid);
}

QString BusNames::error(const char *name)
{
    return QLatin1String(kServicePrefix) + QLatin1String(".Error.") + QLatin1String(name);
}

bool BusNames::isValidBusName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxBusNameLength)
        return false;
    const bool unique = name.startsWith(QLatin1Char(':'));
    const QStringList elements = name.mid(unique ? 1 : 0).split(QLatin1Char('.'));
    if (elements.size() < 2)
        return false;
    for (const QString &element : elements) {
        if (element.isEmpty() || (!unique && element.at(0).isDigit()))
            return false;
        if (!std::all_of(element.begin(), element.end(), isNameCharacter))
            return false;
    }
    return true;
}
