#ifndef NOTIFYMONITOR_COMMANDBAR_H
#define NOTIFYMONITOR_COMMANDBAR_H

#include <QToolBar>

#include "ScenarioCommand.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace NotifyMonitor {
namespace Internal {

// Composes one call of the service: the operation, the plugin (one of the
// loaded ones, or typed), the event id and the two parameters; or takes a
// line of the scenario language as typed. A tool bar, so that in a narrow
// window what does not fit goes into its extension menu.
class CommandBar : public QToolBar
{
    Q_OBJECT

public:
    explicit CommandBar(QWidget *parent = nullptr);

    void setPluginNames(const QStringList &names);
    // The command the fields describe, its text as a scenario would write it.
    NotifyHost::ScenarioCommand command() const;

signals:
    void commandRequested(const NotifyHost::ScenarioCommand &command);
    void lineEntered(const QString &line);

private:
    void operationChanged();
    NotifyHost::ScenarioCommand::Kind currentKind() const;
    void requestCommand();
    void enterLine();

    QComboBox *m_operation;
    QComboBox *m_plugin;
    QSpinBox *m_eventId;
    QSpinBox *m_param1;
    QSpinBox *m_param2;
    QPushButton *m_run;
    QLineEdit *m_line;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_COMMANDBAR_H
