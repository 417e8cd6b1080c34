// The FTP settings of one upload target, copied into every checker when watching starts.
#pragma once

#include <string>

struct FTPINFORMATIONS {
    std::string strServerName;
    std::string strUserName;
    std::string strPassword;
    std::string strUploadPath; // begins and ends with "/"
    int bBinary = 0;           // nonzero: type I, else type A
    int bPassive = 0;          // nonzero: passive data connections, else active
};
