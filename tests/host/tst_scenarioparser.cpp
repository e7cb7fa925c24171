#include <QtTest>

#include <climits>

#include "ScenarioParser.h"
#include "ScenarioReader.h"
#include "TextEscape.h"

using namespace NotifyHost;

Q_DECLARE_METATYPE(ScenarioCommand::Kind)

class tst_ScenarioParser : public QObject
{
    Q_OBJECT

private slots:
    void parsesCommand_data();
    void parsesCommand();
    void rejectsLine_data();
    void rejectsLine();
    void reportsEveryBadLineWithItsNumber();
    void keepsTheFirstErrorsCountsAll();
    void readsLinesInBoundedMemory_data();
    void readsLinesInBoundedMemory();
    void readsNoMoreThanItsLimit_data();
    void readsNoMoreThanItsLimit();
    void echoToken_data();
    void echoToken();
};

void tst_ScenarioParser::parsesCommand_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<ScenarioCommand::Kind>("kind");
    QTest::addColumn<QString>("pluginName");
    QTest::addColumn<int>("eventId");
    QTest::addColumn<int>("param1");
    QTest::addColumn<int>("param2");
    QTest::addColumn<QString>("text");

    const QString none;
    QTest::newRow("subscribe") << "subscribe Logger 7" << ScenarioCommand::Subscribe
                               << "Logger" << 7 << 0 << 0 << "subscribe Logger 7";
    QTest::newRow("unsubscribe") << "unsubscribe Logger -7" << ScenarioCommand::UnSubscribe
                                 << "Logger" << -7 << 0 << 0 << "unsubscribe Logger -7";
    QTest::newRow("send") << "send Vault 2 1234 0" << ScenarioCommand::Send << "Vault" << 2
                          << 1234 << 0 << "send Vault 2 1234 0";
    QTest::newRow("post") << "post Vault 1 2 3" << ScenarioCommand::Post << "Vault" << 1 << 2
                          << 3 << "post Vault 1 2 3";
    QTest::newRow("broadcast") << "broadcast 5 6 7" << ScenarioCommand::Broadcast << none << 5
                               << 6 << 7 << "broadcast 5 6 7";
    QTest::newRow("push") << "push 9 -1 1" << ScenarioCommand::Push << none << 9 << -1 << 1
                          << "push 9 -1 1";
    QTest::newRow("wait") << "wait" << ScenarioCommand::Wait << none << 0 << 0 << 0 << "wait";
    QTest::newRow("stop") << "stop" << ScenarioCommand::Stop << none << 0 << 0 << 0 << "stop";
    QTest::newRow("destroy") << "destroy" << ScenarioCommand::Destroy << none << 0 << 0 << 0
                             << "destroy";
    QTest::newRow("plugins") << "plugins" << ScenarioCommand::Plugins << none << 0 << 0 << 0
                             << "plugins";
    QTest::newRow("subscriptions") << "subscriptions" << ScenarioCommand::Subscriptions << none << 0
                                   << 0 << 0 << "subscriptions";
    QTest::newRow("subscriptions of one") << "subscriptions Vault" << ScenarioCommand::Subscriptions
                                          << "Vault" << 0 << 0 << 0 << "subscriptions Vault";
    QTest::newRow("subscriptions of the empty name")
        << "subscriptions \"\"" << ScenarioCommand::Subscriptions << QStringLiteral("") << 0 << 0 << 0
        << "subscriptions \"\"";
    QTest::newRow("pending") << "pending" << ScenarioCommand::Pending << none << 0 << 0 << 0
                             << "pending";
    QTest::newRow("stats") << "stats" << ScenarioCommand::Stats << none << 0 << 0 << 0 << "stats";
    // Threads in param1, records per thread in param2.
    QTest::newRow("threadpost") << "threadpost 4 0x10 \"My Plugin\" -3" << ScenarioCommand::ThreadPost
                                << "My Plugin" << -3 << 4 << 16 << "threadpost 4 16 \"My Plugin\" -3";
    QTest::newRow("waitfor, the default wait named") << "waitfor WordCount 22" << ScenarioCommand::WaitFor
                                                     << "WordCount" << 22 << 5000 << 0 << "waitfor WordCount 22 5000";
    QTest::newRow("waitfor with its wait") << "waitfor \"My Plugin\" 0x16 0" << ScenarioCommand::WaitFor
                                           << "My Plugin" << 22 << 0 << 0 << "waitfor \"My Plugin\" 22 0";
    QTest::newRow("spaces, tabs, comment")
        << "\t send   Vault 1\t2 3   # comment \r" << ScenarioCommand::Send << "Vault" << 1 << 2
        << 3 << "send Vault 1 2 3";
    QTest::newRow("quoted name with spaces and #")
        << "post \"My #1 plugin\" 1 2 3 # comment" << ScenarioCommand::Post << "My #1 plugin"
        << 1 << 2 << 3 << "post \"My #1 plugin\" 1 2 3";
    QTest::newRow("comment right after a word")
        << "push 1 2 3#4" << ScenarioCommand::Push << none << 1 << 2 << 3 << "push 1 2 3";
    QTest::newRow("32-bit limits") << "push -2147483648 2147483647 +1" << ScenarioCommand::Push
                                   << none << INT_MIN << INT_MAX << 1
                                   << "push -2147483648 2147483647 1";
    QTest::newRow("hex") << "push 0x2011 -0x10 0X7fffFFFF" << ScenarioCommand::Push << none
                         << 0x2011 << -16 << INT_MAX << "push 8209 -16 2147483647";
    QTest::newRow("hex limit below") << "push -0x80000000 +0x0 0x00000001" << ScenarioCommand::Push
                                     << none << INT_MIN << 0 << 1 << "push -2147483648 0 1";
    QTest::newRow("leading zeros count in neither decimal nor hex")
        << "push 0x0000000000000001 -0x000000000080000000 0000000000000000000000001"
        << ScenarioCommand::Push << none << 1 << INT_MIN << 1 << "push 1 -2147483648 1";
    QTest::newRow("hex limit above, with leading zeros")
        << "push 0x" + QString(100, QLatin1Char('0')) + "7fffffff 0X00 -00" << ScenarioCommand::Push
        << none << INT_MAX << 0 << 0 << "push 2147483647 0 0";
    QTest::newRow("a leading zero is decimal, not octal")
        << "push 010 -09 0" << ScenarioCommand::Push << none << 10 << -9 << 0 << "push 10 -9 0";
    QTest::newRow("control characters in a name are escaped in the echo")
        << QString::fromUtf8("send \"a\x1b[0m\u0085\" 1 2 3") << ScenarioCommand::Send
        << QString::fromUtf8("a\x1b[0m\u0085") << 1 << 2 << 3
        << QStringLiteral("send \"a\\x1b[0m\\x85\" 1 2 3");
    QTest::newRow("a long name is cut in the echo, kept whole in the command")
        << "send " + QString(100, QLatin1Char('n')) + " 1 2 3" << ScenarioCommand::Send
        << QString(100, QLatin1Char('n')) << 1 << 2 << 3
        << "send " + QString(61, QLatin1Char('n')) + "... 1 2 3";
}

void tst_ScenarioParser::parsesCommand()
{
    QFETCH(QString, line);
    ScenarioParser parser(QStringLiteral("s.txt"));
    QVERIFY2(parser.parse(line), qPrintable(parser.errors().join(QLatin1Char('\n'))));
    QCOMPARE(parser.commands().size(), 1);
    const ScenarioCommand command = parser.commands().first();
    QTEST(command.kind, "kind");
    QTEST(command.pluginName, "pluginName");
    // A name left out is null, "" is the empty name.
    QFETCH(QString, pluginName);
    QCOMPARE(command.pluginName.isNull(), pluginName.isNull());
    QTEST(command.eventId, "eventId");
    QTEST(command.param1, "param1");
    QTEST(command.param2, "param2");
    QTEST(command.text, "text");
    QCOMPARE(command.line, 1);
}

void tst_ScenarioParser::rejectsLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown command") << "sned Vault 1 2 3" << "unknown command 'sned'";
    QTest::newRow("command is case-sensitive") << "Wait" << "unknown command 'Wait'";
    QTest::newRow("too few arguments")
        << "send Vault 1 2" << "wrong number of arguments, expected 'send NAME EVENT P1 P2'";
    QTest::newRow("too many arguments")
        << "subscribe Vault 1 2" << "wrong number of arguments, expected 'subscribe NAME EVENT'";
    QTest::newRow("argument to wait") << "wait 5" << "wrong number of arguments, expected 'wait'";
    QTest::newRow("two names to subscriptions")
        << "subscriptions A B" << "wrong number of arguments, expected 'subscriptions [NAME]'";
    QTest::newRow("argument to pending") << "pending 1" << "wrong number of arguments, expected 'pending'";
    QTest::newRow("name to stats") << "stats Echo" << "wrong number of arguments, expected 'stats'";
    QTest::newRow("no name for send")
        << "send 1 2 3" << "wrong number of arguments, expected 'send NAME EVENT P1 P2'";
    QTest::newRow("not a number") << "push seven 1 2" << "'seven' is not a 32-bit integer";
    const char *const badHex[] = {"0x80000000", "-0x80000001", "0x", "0x-1", "0x0x1", "0x1g"};
    for (const char *word : badHex) {
        const QLatin1String shown(word);
        QTest::newRow(word) << QStringLiteral("push %1 1 2").arg(shown)
                            << QStringLiteral("'%1' is not a 32-bit integer").arg(shown);
    }
    QTest::newRow("escape bytes in an unknown command")
        << "\x1b]0;title\x07 1" << "unknown command '\\x1b]0;title\\x07'";
    QTest::newRow("a long number is cut")
        << "push " + QString(200, QLatin1Char('9')) + " 1 2"
        << "'" + QString(61, QLatin1Char('9')) + "...' is not a 32-bit integer";
    QTest::newRow("above int") << "push 1 2147483648 2" << "'2147483648' is not a 32-bit integer";
    QTest::newRow("above int, with leading zeros")
        << "push 1 0002147483648 2" << "'0002147483648' is not a 32-bit integer";
    QTest::newRow("above 32 bits in hex, with leading zeros")
        << "push 0x000000000100000000 1 2" << "'0x000000000100000000' is not a 32-bit integer";
    QTest::newRow("below int in hex, with leading zeros")
        << "push -0x0000080000001 1 2" << "'-0x0000080000001' is not a 32-bit integer";
    QTest::newRow("a digit of another script") << "push \u0661 1 2" << "'\u0661' is not a 32-bit integer";
    QTest::newRow("a sign alone") << "push - 1 2" << "'-' is not a 32-bit integer";
    QTest::newRow("two signs") << "push +-1 1 2" << "'+-1' is not a 32-bit integer";
    QTest::newRow("threadpost: no threads") << "threadpost 0 1 A 1" << "THREADS must be 1 to 64";
    QTest::newRow("threadpost: too many threads") << "threadpost 65 1 A 1" << "THREADS must be 1 to 64";
    QTest::newRow("threadpost: negative count") << "threadpost 1 -1 A 1" << "COUNT must be 0 to 10000000";
    QTest::newRow("threadpost: no name")
        << "threadpost 1 1 1" << "wrong number of arguments, expected 'threadpost THREADS COUNT NAME EVENT'";
    QTest::newRow("threadpost: event not a number") << "threadpost 1 1 A x" << "'x' is not a 32-bit integer";
    QTest::newRow("below int") << "push 1 2 -2147483649" << "'-2147483649' is not a 32-bit integer";
    QTest::newRow("waitfor: no event") << "waitfor A"
                                       << "wrong number of arguments, expected 'waitfor NAME EVENT [MS]'";
    QTest::newRow("waitfor: too many") << "waitfor A 1 2 3"
                                       << "wrong number of arguments, expected 'waitfor NAME EVENT [MS]'";
    QTest::newRow("waitfor: negative wait") << "waitfor A 1 -1" << "MS must be 0 to 600000";
    QTest::newRow("waitfor: wait too long") << "waitfor A 1 600001" << "MS must be 0 to 600000";
    QTest::newRow("waitfor: wait not a number") << "waitfor A 1 5s" << "'5s' is not a 32-bit integer";
    QTest::newRow("unterminated quote") << "post \"My plugin 1 2 3" << "unterminated quote";
    QTest::newRow("quote inside a word") << "post My\"plugin\" 1 2 3"
                                         << "a quote may only begin a name";
    QTest::newRow("word after a closing quote") << "post \"My\"plugin 1 2 3"
                                                << "expected a space after the closing quote";
}

void tst_ScenarioParser::rejectsLine()
{
    QFETCH(QString, line);
    QFETCH(QString, message);
    ScenarioParser parser(QStringLiteral("s.txt"));
    QVERIFY(!parser.parse(line));
    QCOMPARE(parser.errors(), QStringList{QStringLiteral("s.txt:1: ") + message});
    QVERIFY(parser.commands().isEmpty());
}

void tst_ScenarioParser::reportsEveryBadLineWithItsNumber()
{
    ScenarioParser parser(QStringLiteral("<stdin>"));
    QVERIFY(!parser.parse(QStringLiteral("# a comment\n"
                                         "subscribe \"\" 5\n"
                                         "\n"
                                         "stpo\n"
                                         "   # indented comment\n"
                                         "send Vault 1\n"
                                         "wait\n")));
    QCOMPARE(parser.errors(),
             QStringList({QStringLiteral("<stdin>:4: unknown command 'stpo'"),
                          QStringLiteral("<stdin>:6: wrong number of arguments, "
                                         "expected 'send NAME EVENT P1 P2'")}));
    const QList<ScenarioCommand> commands = parser.commands();
    QCOMPARE(commands.size(), 2);
    // "" is the empty name, which is a name: not the null "no name given".
    QVERIFY(commands.at(0).pluginName.isEmpty());
    QVERIFY(!commands.at(0).pluginName.isNull());
    QCOMPARE(commands.at(0).text, QStringLiteral("subscribe \"\" 5"));
    QCOMPARE(commands.at(0).line, 2);
    QCOMPARE(commands.at(1).kind, ScenarioCommand::Wait);
    QCOMPARE(commands.at(1).line, 7);
}

// A scenario of any length is checked keeping only the errors it shows.
void tst_ScenarioParser::keepsTheFirstErrorsCountsAll()
{
    QBuffer input;
    input.setData(QByteArray("bad\n").repeated(10) + "wait\n");
    QVERIFY(input.open(QIODevice::ReadOnly));
    ScenarioReader reader(&input);
    ScenarioParser parser(QStringLiteral("s.txt"), 3);
    int commands = 0;
    ScenarioCommand command;
    while (reader.next())
        commands += parser.parseLine(reader, &command) == ScenarioParser::Command;
    QCOMPARE(commands, 1);
    QCOMPARE(command.line, 11);
    QCOMPARE(parser.errorCount(), 10);
    QCOMPARE(parser.errors(), QStringList({QStringLiteral("s.txt:1: unknown command 'bad'"),
                                           QStringLiteral("s.txt:2: unknown command 'bad'"),
                                           QStringLiteral("s.txt:3: unknown command 'bad'")}));
    QVERIFY(parser.commands().isEmpty());
}

// Lines of any length, line ends and bytes come through whole, or are
// reported too long without being kept, whether pulled from a device or fed
// a byte at a time as from a terminal; the copy gets every line kept, and a
// line too long to keep as an empty one.
void tst_ScenarioParser::readsLinesInBoundedMemory_data()
{
    QTest::addColumn<bool>("fed");
    QTest::newRow("pulled from a device") << false;
    QTest::newRow("fed a byte at a time, as from a terminal") << true;
}

void tst_ScenarioParser::readsLinesInBoundedMemory()
{
    QFETCH(bool, fed);
    const int max = ScenarioReader::MaxLineBytes;
    const QByteArray data = "a\r\n\n" + QByteArray(max, 'k') + "\n" + QByteArray(max + 1, 'x')
        + "\n" + QByteArray(3 * max, 'y') + QByteArray("\nn\0ul\nlast", 10);
    QBuffer input;
    input.setData(data);
    QVERIFY(input.open(QIODevice::ReadOnly));
    QBuffer copy;
    QVERIFY(copy.open(QIODevice::WriteOnly));
    ScenarioReader reader(fed ? nullptr : &input, &copy);
    QStringList lines;
    QList<int> tooLong;
    const auto take = [&] {
        while (reader.next()) {
            lines.append(reader.line());
            if (reader.isTooLong())
                tooLong.append(reader.lineNumber());
        }
    };
    if (fed) {
        for (const char byte : data) {
            reader.append(&byte, 1);
            take();
        }
        reader.finish();
    }
    take();
    QCOMPARE(reader.lineNumber(), 7);
    QCOMPARE(lines, QStringList({QStringLiteral("a\r"), QString(), QString(max, QLatin1Char('k')),
                                 QString(), QString(), QString::fromUtf8("n\0ul", 4),
                                 QStringLiteral("last")}));
    QCOMPARE(tooLong, QList<int>({4, 5}));
    QCOMPARE(copy.data(), "a\r\n\n" + QByteArray(max, 'k') + QByteArray("\n\n\nn\0ul\nlast\n", 13));
}

namespace {

// A source that never ends, as /dev/zero or `yes` never do.
class EndlessDevice : public QIODevice
{
public:
    explicit EndlessDevice(const QByteArray &pattern)
        : m_pattern(pattern)
    {
    }
    bool isSequential() const override { return true; }
    qint64 served() const { return m_offset; }

protected:
    qint64 readData(char *data, qint64 size) override
    {
        for (qint64 i = 0; i < size; ++i)
            data[i] = m_pattern.at(int((m_offset++) % m_pattern.size()));
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_pattern;
    qint64 m_offset = 0;
};

} // namespace

// The reader ends an endless source one byte past its limit, whether it
// gives lines or one line that never ends; exactly the limit still reads.
void tst_ScenarioParser::readsNoMoreThanItsLimit_data()
{
    QTest::addColumn<QByteArray>("pattern");

    QTest::newRow("endless lines") << QByteArray("post Logger 1 2 3\n");
    QTest::newRow("one endless line") << QByteArray(1, '\0');
}

void tst_ScenarioParser::readsNoMoreThanItsLimit()
{
    QFETCH(QByteArray, pattern);
    EndlessDevice endless(pattern);
    QVERIFY(endless.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QBuffer copy;
    QVERIFY(copy.open(QIODevice::WriteOnly));
    ScenarioReader reader(&endless, &copy);
    const qint64 limit = 10 * ScenarioReader::MaxLineBytes + 7;
    reader.setByteLimit(limit);
    while (reader.next()) {
    }
    QVERIFY(reader.isOverLimit());
    QCOMPARE(endless.served(), limit + 1);
    QVERIFY(copy.size() <= limit);

    QBuffer exact;
    exact.setData("wait\nwait\n");
    QVERIFY(exact.open(QIODevice::ReadOnly));
    ScenarioReader exactReader(&exact);
    exactReader.setByteLimit(exact.size());
    int lines = 0;
    while (exactReader.next())
        ++lines;
    QCOMPARE(lines, 2);
    QVERIFY(!exactReader.isOverLimit());
}

void tst_ScenarioParser::echoToken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const int max = TextEscape::MaxEchoToken;
    QTest::newRow("plain") << "Vault" << "Vault";
    QTest::newRow("just fits") << QString(max, QLatin1Char('a')) << QString(max, QLatin1Char('a'));
    QTest::newRow("one too many")
        << QString(max + 1, QLatin1Char('a')) << QString(max - 3, QLatin1Char('a')) + "...";
    QTest::newRow("C0, DEL and C1 controls")
        << QString::fromUtf8("\t\x7f\u009b[") << "\\x09\\x7f\\x9b[";
    QTest::newRow("zero") << QString(QChar(0)) << "\\x00";
    QTest::newRow("escapes count toward the cut")
        << QString(max - 4, QLatin1Char('a')) + QString(2, QChar(0x1b))
        << QString(max - 4, QLatin1Char('a')) + "...";
    QTest::newRow("a surrogate pair is never split")
        << QString(max - 4, QLatin1Char('a')) + QString::fromUtf8("\U0001F600\U0001F600b")
        << QString(max - 4, QLatin1Char('a')) + "...";
    QTest::newRow("format characters, as the traffic line escapes them")
        << QString::fromUtf8("\u202e\u200b\ufeff\u2066") << "\\u{202e}\\u{200b}\\u{feff}\\u{2066}";
    QTest::newRow("line and paragraph separators")
        << QString::fromUtf8("a\u2028b\u2029") << "a\\u{2028}b\\u{2029}";
    QTest::newRow("a format character outside the BMP, as one code point")
        << QString::fromUcs4(U"\U000E0001x") << "\\u{e0001}x";
    QTest::newRow("an unpaired surrogate") << QString(QChar(0xd800)) + "x" << "\\u{d800}x";
    QTest::newRow("an unassigned code point") << QString(QChar(0x0378)) << "\\u{0378}";
    QTest::newRow("non-ASCII stays")
        << QString::fromUtf8("Tresor \u00e4") << QString::fromUtf8("Tresor \u00e4");
}

void tst_ScenarioParser::echoToken()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(TextEscape::echoedToken(text), shown);
    QVERIFY(TextEscape::echoedToken(text).size() <= TextEscape::MaxEchoToken);
}

QTEST_APPLESS_MAIN(tst_ScenarioParser)
#include "tst_scenarioparser.moc"
