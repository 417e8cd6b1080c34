// Ferno: uploads the files it watches to an FTP server whenever they are saved.
#include "app/FernoApp.h"
#include "platform/ProcessHardening.h"

CFernoApp theApp;

int main(int argc, char** argv) {
    platform::HardenProcess();
    return platform::AfxWinMain(argc, argv);
}
