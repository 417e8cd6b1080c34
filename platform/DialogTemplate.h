// Dialog templates: the controls of a dialog as data, with geometry in dialog units.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CControlTemplate {
    int nId = -1;
    std::string strKind; // label, button, defbutton, checkbox, toggle, edit, listview, listbox,
                         // groupbox, icon
    std::string strText;
    std::vector<std::string> styles;
    int x = 0, y = 0, cx = 0, cy = 0;

    bool HasStyle(const std::string& strStyle) const;
};

struct CDialogTemplate {
    int nId = 0;
    std::string strCaption;
    int cx = 0, cy = 0;
    std::string strFontFace;
    int nFontPoints = 9;
    std::vector<std::string> styles;
    std::vector<CControlTemplate> controls;

    bool HasStyle(const std::string& strStyle) const;
};

// Parses a template from its JSON text; nullopt (with the reason) when it is malformed.
std::optional<CDialogTemplate> ParseDialogTemplate(const std::string& strJson,
                                                   std::string* pstrError = nullptr);

// The compiled-in template of that number; aborts the dialog's creation when missing.
std::optional<CDialogTemplate> LoadDialogTemplate(int nTemplateId);

// A string from the program's string table; empty when the number has none.
std::string LoadResourceString(int nStringId);

} // namespace platform
