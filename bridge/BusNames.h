#ifndef BUSNAMES_H
#define BUSNAMES_H

#include <QString>

// The names the bridge is known by on the bus, and the errors it answers.
class BusNames
{
public:
    // The object and its interface, the same in every host.
    static const char ObjectPath[];
    static const char Interface[];

    // com.telvor.skyvanterlink.NotifyService.p<PID>: the name every bridge
    // registers, and the origin of the pushes it emits.
    static QString processName(qint64 pid);
    // The bus's own rule for a bus name, unique (":1.42") or well-known.
    static bool isValidBusName(const QString &name);

    // Errors, each com.telvor.skyvanterlink.NotifyService.Error.<Name>.
    static const char ReadOnly[];       // the host does not allow the call
    static const char NoService[];      // no service: destroyed, or not yet made
    static const char InvalidName[];    // a plugin name with characters a name cannot hold
    static const char UnknownPlugin[];  // no plugin of that name
    static const char Busy[];           // too many calls wait for the host already
    static const char Failed[];         // the receiver threw
    static QString error(const char *name);

private:
    BusNames() = delete;
};

#endif // BUSNAMES_H
