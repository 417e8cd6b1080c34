// The window menu: the platform's window commands, and entries a program adds at its end.
#pragma once

#include <memory>
#include <string>

class QMenu;

namespace platform {

inline constexpr unsigned MF_STRING = 0x0000;

// The window menu's own texts in the string table: its title under the command that opens it
// from the keyboard, each window command under its command number.
inline constexpr int IDS_WINDOWMENU = 0xF100;
inline constexpr int IDS_WINDOWMENU_MINIMIZE = 0xF020;
inline constexpr int IDS_WINDOWMENU_CLOSE = 0xF060;
inline constexpr unsigned MF_SEPARATOR = 0x0800;

class CDialog;

class CMenu {
public:
    explicit CMenu(CDialog& owner);
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    bool AppendMenu(unsigned nFlags, unsigned nIdNewItem = 0, const std::string& strItem = {});
    QMenu* GetQMenu() const { return m_pMenu.get(); }

private:
    CDialog& m_owner;
    std::unique_ptr<QMenu> m_pMenu;
};

} // namespace platform
