#include "CommandBar.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <climits>

#include "ScenarioParser.h"
#include "TextEscape.h"

namespace NotifyMonitor {
namespace Internal {

namespace {

using NotifyHost::ScenarioCommand;

// In the order of the operation box; what each takes is its kind's.
const ScenarioCommand::Kind kOperations[] = {
    ScenarioCommand::Send, ScenarioCommand::Post, ScenarioCommand::Broadcast,
    ScenarioCommand::Push, ScenarioCommand::Subscribe, ScenarioCommand::UnSubscribe,
};

QSpinBox *numberBox(const QString &objectName, const QString &tip, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(objectName);
    // A spin box starts with the range 0 to 99; without this, negative or larger values would be
    // clamped.
    box->setRange(INT_MIN, INT_MAX);
    box->setToolTip(tip);
    box->setAccelerated(true);
    return box;
}

} // namespace

CommandBar::CommandBar(QWidget *parent)
    : QToolBar(tr("Command"), parent)
    , m_operation(new QComboBox(this))
    , m_plugin(new QComboBox(this))
    , m_eventId(numberBox(QStringLiteral("commandEvent"), tr("Event id"), this))
    , m_param1(numberBox(QStringLiteral("commandParam1"), tr("Parameter 1"), this))
    , m_param2(numberBox(QStringLiteral("commandParam2"), tr("Parameter 2"), this))
    , m_run(new QPushButton(tr("&Run"), this))
    , m_line(new QLineEdit(this))
{
    m_operation->setObjectName(QStringLiteral("commandOperation"));
    for (ScenarioCommand::Kind kind : kOperations)
        m_operation->addItem(QLatin1String(ScenarioCommand::operation(kind)->name));
    m_plugin->setObjectName(QStringLiteral("commandPlugin"));
    m_plugin->setEditable(true);
    m_plugin->setInsertPolicy(QComboBox::NoInsert);
    m_plugin->setMinimumContentsLength(14);
    m_plugin->setToolTip(tr("The plugin to address: one of the loaded ones, or any name typed"));
    m_run->setObjectName(QStringLiteral("commandRun"));
    m_run->setDefault(true);
    m_line->setObjectName(QStringLiteral("commandLine"));
    m_line->setPlaceholderText(tr("or a scenario line: wait, plugins, send Vault 2 1234 0 ..."));
    m_line->setClearButtonEnabled(true);

    m_line->setMinimumWidth(m_line->fontMetrics().averageCharWidth() * 24);
    m_line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addWidget(m_operation);
    addWidget(m_plugin);
    addWidget(new QLabel(tr(" Event "), this));
    addWidget(m_eventId);
    addWidget(new QLabel(tr(" P1 "), this));
    addWidget(m_param1);
    addWidget(new QLabel(tr(" P2 "), this));
    addWidget(m_param2);
    addWidget(m_run);
    addSeparator();
    addWidget(m_line);

    connect(m_operation, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CommandBar::operationChanged);
    connect(m_run, &QPushButton::clicked, this, &CommandBar::requestCommand);
    connect(m_plugin->lineEdit(), &QLineEdit::returnPressed, this, &CommandBar::requestCommand);
    for (QSpinBox *box : {m_eventId, m_param1, m_param2})
        connect(box, &QSpinBox::editingFinished, this, [this, box] {
            if (box->hasFocus())
                requestCommand();
        });
    connect(m_line, &QLineEdit::returnPressed, this, &CommandBar::enterLine);
    operationChanged();
}

void CommandBar::setPluginNames(const QStringList &names)
{
    // clear() empties the edit text too, so what was typed is kept and put back, even if no loaded
    // plugin has that name. With names A and B an empty field becomes A; with no names it stays
    // empty.
    const QString typed = m_plugin->currentText();
    m_plugin->clear();
    m_plugin->addItems(names);
    m_plugin->setEditText(typed.isEmpty() && !names.isEmpty() ? names.first() : typed);
}

void CommandBar::operationChanged()
{
    const TrafficKind &operation = *ScenarioCommand::operation(currentKind());
    m_plugin->setEnabled(operation.takesPlugin);
    m_param1->setEnabled(operation.hasParams());
    m_param2->setEnabled(operation.hasParams());
}

ScenarioCommand CommandBar::command() const
{
    ScenarioCommand command;
    command.kind = currentKind();
    const TrafficKind &operation = *ScenarioCommand::operation(command.kind);
    command.text = QLatin1String(operation.name);
    if (operation.takesPlugin) {
        command.pluginName = m_plugin->currentText();
        command.text += QLatin1Char(' ') + TextEscape::echoedName(command.pluginName);
    }
    command.eventId = m_eventId->value();
    command.text += QLatin1Char(' ') + QString::number(command.eventId);
    if (operation.hasParams()) {
        command.param1 = m_param1->value();
        command.param2 = m_param2->value();
        command.text += QLatin1Char(' ') + QString::number(command.param1) + QLatin1Char(' ')
            + QString::number(command.param2);
    }
    return command;
}

ScenarioCommand::Kind CommandBar::currentKind() const
{
    return kOperations[qMax(0, m_operation->currentIndex())];
}

void CommandBar::requestCommand()
{
    emit commandRequested(command());
}

void CommandBar::enterLine()
{
    const QString line = m_line->text();
    if (line.trimmed().isEmpty())
        return;
    emit lineEntered(line);
    m_line->clear();
}

} // namespace Internal
} // namespace NotifyMonitor
