#ifndef BUSLINK_H
#define BUSLINK_H

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "BusObject.h"
#include "BusRecord.h"
#include "BusSettings.h"

class BusFeed;
class BusImport;
class QDBusPendingCallWatcher;
class QTimer;

// The bridge's end on the bus, living in a thread of its own: its own named
// connection to the session bus, the object registered on it, the names it
// asks for, the imported hosts' signals. Nothing in here waits for the host,
// and the host waits for nothing in here: the host's thread hands over
// pushes to emit, and takes imported ones, through two bounded lists under a
// lock held only for an append or a swap. A bus that goes away is reported
// once and reached again with growing pauses.
class BusLink : public QObject
{
    Q_OBJECT

public:
    // Pushes to emit that the bus thread has not taken yet; past it they are
    // counted as lost, reported at the first and when the bridge stops.
    static constexpr int MaxWaitingSignals = 65536;
    // Imported pushes the host's thread has not taken yet; the same rule.
    static constexpr int MaxWaitingImports = 65536;
    // The pauses between attempts to reach the bus: doubled from the first
    // to the last, then kept.
    static constexpr int FirstRetryMs = 100;
    static constexpr int LastRetryMs = 5000;
    // How often the connection is checked.
    static constexpr int WatchMs = 250;

    struct Config
    {
        BusObject::Identity identity;
        QString extraName;   // NOTIFY_BUS_NAME, when valid
        QList<BusImportEntry> imports;
    };

    // feed lives in the host's thread and outlives this object.
    BusLink(const Config &config, BusFeed *feed);
    ~BusLink() override;

    // Any thread.
    void publish(int eventId, int param1, int param2);
    QVector<BusRecord> takeInbound();

    // The bus thread.
    void start();
    void shutdown();
    void receive(const BusRecord &record);

private:
    Q_DISABLE_COPY(BusLink)

    void tryConnect();
    bool setUp();
    void requestName(const QString &name);
    void nameAnswered(const QString &name, QDBusPendingCallWatcher *watcher);
    void watch();
    void retryLater();
    void problem(const QString &text);
    void drain();
    void dropOnBus();

    const Config m_config;
    BusFeed *const m_feed;
    const QString m_origin;
    const QString m_connectionName;
    BusObject *m_object = nullptr;
    QList<BusImport *> m_imports;
    QTimer *m_retry = nullptr;
    QTimer *m_watch = nullptr;
    int m_retryMs = FirstRetryMs;
    bool m_connected = false;
    bool m_problemReported = false;
    QStringList m_namesReported;

    QMutex m_mutex;
    QVector<BusRecord> m_outgoing;
    bool m_outgoingWake = false;
    qint64 m_signalsLost = 0;
    QVector<BusRecord> m_inbound;
    bool m_inboundWake = false;
    qint64 m_importsLost = 0;
};

#endif // BUSLINK_H
