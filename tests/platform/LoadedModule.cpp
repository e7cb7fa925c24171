#include "LoadedModule.h"

#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <fstream>
#include <string>
#endif

namespace LoadedModule {

bool isMapped(const QString &file)
{
#if defined(Q_OS_WIN)
    const QString path = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    return GetModuleHandleW(reinterpret_cast<const wchar_t *>(path.utf16())) != nullptr;
#else
    const std::string name = QFileInfo(file).fileName().toStdString();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos)
            return true;
    }
    return false;
#endif
}

} // namespace LoadedModule
