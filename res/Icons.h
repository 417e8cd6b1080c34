// The program's icons, compiled in as PNG files of several sizes each.
#pragma once

#include <QFile>
#include <QIcon>
#include <QString>

namespace res {

inline constexpr int IDI_PROGRAM = 128; // the window, the tray and the About box
inline constexpr int IDI_FILE = 133;    // each watched file in the list

inline QIcon LoadIcon(int nIconId) {
    QIcon icon;
    for (const int nSize : {16, 32, 48, 128}) {
        const QString strFile = QStringLiteral(":/res/icons/%1-%2.png").arg(nIconId).arg(nSize);
        if (QFile::exists(strFile))
            icon.addFile(strFile, QSize(nSize, nSize));
    }
    return icon;
}

} // namespace res
