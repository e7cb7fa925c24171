#include "BusCall.h"

#include "BusNames.h"
#include "TextEscape.h"

bool BusCall::changes() const
{
    return operation != Plugins && operation != Subscriptions;
}

bool BusCall::needsPlugin() const
{
    return operation == Send || operation == Post || operation == Subscribe
        || operation == UnSubscribe;
}

void BusCall::reply(const QVariant &result) const
{
    connection.send(message.createReply(result));
}

void BusCall::fail(const char *error, const QString &text) const
{
    connection.send(message.createErrorReply(BusNames::error(error), text));
}

bool BusCall::acceptableName(const QString &name, QString *why)
{
    if (name.size() > MaxNameLength) {
        *why = QStringLiteral("plugin name longer than %1 characters").arg(MaxNameLength);
        return false;
    }
    const QVector<uint> codePoints = name.toUcs4();
    for (uint codePoint : codePoints) {
        if (TextEscape::mustEscape(codePoint)) {
            *why = QStringLiteral("plugin name holds U+%1, which a name may not")
                       .arg(QString::number(codePoint, 16).toUpper().rightJustified(4, QLatin1Char('0')));
            return false;
        }
    }
    return true;
}
