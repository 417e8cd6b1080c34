// The eight main-window settings that a host profile keeps, under the main window's own names.
#pragma once

#include <string>

struct CHostProfile {
    std::string m_strServerName;
    std::string m_strUserName;
    std::string m_strPassword;
    std::string m_strUploadPath;
    std::string m_strLocalPath;
    std::string m_strSelectedFiles;
    int m_bPassive = 0;
    int m_bBinary = 0;

    bool operator==(const CHostProfile&) const = default;
};

// Takes the eight fields of any object that holds them by these names (the main window).
template <class TFields> CHostProfile HostProfileFromFields(const TFields& fields) {
    CHostProfile profile;
    profile.m_strServerName = fields.m_strServerName;
    profile.m_strUserName = fields.m_strUserName;
    profile.m_strPassword = fields.m_strPassword;
    profile.m_strUploadPath = fields.m_strUploadPath;
    profile.m_strLocalPath = fields.m_strLocalPath;
    profile.m_strSelectedFiles = fields.m_strSelectedFiles;
    profile.m_bPassive = fields.m_bPassive;
    profile.m_bBinary = fields.m_bBinary;
    return profile;
}

// Replaces all eight fields, in the order in which a profile is loaded; touches nothing else.
template <class TFields>
void SetFieldsFromHostProfile(const CHostProfile& profile, TFields& fields) {
    fields.m_strServerName = profile.m_strServerName;
    fields.m_strUserName = profile.m_strUserName;
    fields.m_strPassword = profile.m_strPassword;
    fields.m_strUploadPath = profile.m_strUploadPath;
    fields.m_strLocalPath = profile.m_strLocalPath;
    fields.m_strSelectedFiles = profile.m_strSelectedFiles;
    fields.m_bPassive = profile.m_bPassive;
    fields.m_bBinary = profile.m_bBinary;
}
