#ifndef NOTBASEPLUGIN_H
#define NOTBASEPLUGIN_H

#include <QObject>

// A valid Qt plugin whose root object is no IBasePlugin: a host must skip it.
class NotBasePlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.NotBasePlugin")
};

#endif // NOTBASEPLUGIN_H
