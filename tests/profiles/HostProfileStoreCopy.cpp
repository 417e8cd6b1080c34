// A second running copy of the profile store, for HostProfileStoreTest: writes one profile or
// prints the name list, one name a line.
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
        store.WriteProfile(args[2].toInt(), args[3].toStdString(), profile);
        return 0;
    }
    if (args.size() == 2 && args[1] == QLatin1String("names")) {
        for (const std::string& strName : store.ReadNameList())
            std::printf("%s\n", strName.c_str());
        return 0;
    }
    return 2;
}
