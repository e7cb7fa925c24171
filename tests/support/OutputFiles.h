#ifndef OUTPUTFILES_H
#define OUTPUTFILES_H

#include <QByteArray>
#include <QString>

class QProcess;

// A child's standard output and error written into files of a folder, read
// once it has ended. Read through pipes, the last lines of a child that
// wrote them well before its end were lost at times under Wine on a loaded
// machine (the reader waiting for the end); a file holds all that was
// written.
class OutputFiles
{
public:
    // Points process (not yet started) at two new files in folder.
    OutputFiles(QProcess &process, const QString &folder);

    QByteArray out() const;
    QByteArray err() const;

private:
    static QByteArray contents(const QString &path);

    QString m_out;
    QString m_err;
};

#endif // OUTPUTFILES_H
