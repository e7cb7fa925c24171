#ifndef BUSCALL_H
#define BUSCALL_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

// One method call of a bus client, taken in the bus thread and run in the
// host's: its operation and arguments, and what answering it needs. The
// answer goes straight from the host's thread onto the connection, which
// queues it without waiting.
struct BusCall
{
    enum Operation { Send, Post, Broadcast, Push, Subscribe, UnSubscribe, Plugins, Subscriptions };

    Operation operation = Plugins;
    QString pluginName;
    int eventId = 0;
    int param1 = 0;
    int param2 = 0;
    QDBusMessage message;
    QDBusConnection connection = QDBusConnection(QString());

    // Operations that deliver or subscribe: refused unless the host allows.
    bool changes() const;
    bool needsPlugin() const;

    // Longest plugin name a call may carry; plugin names are short, and
    // nothing longer is looked up.
    static constexpr int MaxNameLength = 1024;
    // A plugin name with no character that could break a line or hide or
    // reorder text where it is shown (TextEscape::mustEscape), and not too
    // long; *why says what is wrong otherwise.
    static bool acceptableName(const QString &name, QString *why);

    void reply(const QVariant &result) const;
    void fail(const char *error, const QString &text) const;
};

#endif // BUSCALL_H
