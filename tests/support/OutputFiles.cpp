#include "OutputFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Apart for every child of this test process.
int s_children = 0;

} // namespace

OutputFiles::OutputFiles(QProcess &process, const QString &folder)
{
    const QString stem = QDir(folder).filePath(QStringLiteral("child-%1").arg(++s_children));
    m_out = stem + QStringLiteral(".out");
    m_err = stem + QStringLiteral(".err");
    process.setStandardOutputFile(m_out);
    process.setStandardErrorFile(m_err);
}

QByteArray OutputFiles::out() const
{
    return contents(m_out);
}

QByteArray OutputFiles::err() const
{
    return contents(m_err);
}

QByteArray OutputFiles::contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
