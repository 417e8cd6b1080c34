// A second running copy of the profile store, for the store tests: writes one profile (at an
// index, or "append" after the last), printing the problem when it fails, or prints the name
// list, one name a line.
#include "profiles/HostProfileStore.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    CHostProfileStore store;
    if (args.size() == 4 && args[1] == QLatin1String("write")) {
        CHostProfile profile;
        profile.m_strServerName = args[3].toStdString() + ".example.jp";
        if (args[2] == QLatin1String("append")
                ? store.AppendProfile(args[3].toStdString(), profile)
                : store.WriteProfile(args[2].toInt(), args[3].toStdString(), profile))
            return 0;
        std::printf("%s\n", store.Problem().c_str());
        return 1;
    }
    if (args.size() == 2 && args[1] == QLatin1String("names")) {
        for (const std::string& strName : store.ReadNameList())
            std::printf("%s\n", strName.c_str());
        return 0;
    }
    return 2;
}
