// Ferno: uploads the files it watches to an FTP server whenever they are saved.
#include "app/FernoApp.h"

CFernoApp theApp;

int main(int argc, char** argv) {
    return platform::AfxWinMain(argc, argv);
}
